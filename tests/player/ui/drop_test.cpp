// Recordings dropped on the main window: which dropped URLs count as
// recordings, one file opens in the panel under the drop, several fill that
// panel and the ones after it and show four panels. Real drag events, copies
// of the demo recording under names in mixed case.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QDropEvent>
#include <QFile>
#include <QLabel>
#include <QMimeData>
#include <QTemporaryDir>
#include <QTest>
#include <QUrl>

using namespace corvexa;
using corvexa::testing::MessageRecorder;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

QList<QUrl> localUrls(const QStringList& paths) {
    QList<QUrl> urls;
    for (const QString& path : paths)
        urls << QUrl::fromLocalFile(path);
    return urls;
}

QPoint centreOf(CDlgRecordPlayback& window, int panel) {
    return window.panel(panel)->geometry().center();
}

// Enter, then drop, as the window system delivers them; true when the drop was taken.
bool dragAndDrop(CDlgRecordPlayback& window, const QList<QUrl>& urls, QPoint at) {
    QMimeData data;
    data.setUrls(urls);
    QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(&window, &drop);
    return drop.isAccepted();
}

} // namespace

class DropTest final : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_dir;
    QStringList m_copies; // the demo under four names

private slots:
    void initTestCase() {
        QVERIFY(QFile::exists(kDemo));
        for (const char* name : {"gate.MSD", "door.msd", "yard.Msd", "hall.msd"}) {
            const QString path = m_dir.filePath(QString::fromLatin1(name));
            QVERIFY(QFile::copy(kDemo, path));
            m_copies << path;
        }
    }

    void recordingsAmongDroppedUrls_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("any case") << localUrls({"/r/a.msd", "/r/B.MSD", "/r/c.mSd"})
                                  << QStringList{"/r/a.msd", "/r/B.MSD", "/r/c.mSd"};
        QTest::newRow("other files left out")
            << localUrls({"/r/a.mp4", "/r/msd", "/r/a.msd.txt", "/r/b.msd"})
            << QStringList{"/r/b.msd"};
        QTest::newRow("only local files")
            << QList<QUrl>{QUrl(QStringLiteral("https://example.com/a.msd")),
                           QUrl::fromLocalFile(QStringLiteral("/r/x.msd"))}
            << QStringList{"/r/x.msd"};
        QTest::newRow("none") << QList<QUrl>{} << QStringList{};
    }

    void recordingsAmongDroppedUrls() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(QStringList, expected);
        QMimeData data;
        data.setUrls(urls);
        QCOMPARE(droppedRecordings(data), expected);
    }

    void oneFileOpensInThePanelUnderTheDrop() {
        MessageRecorder messages;
        CDlgRecordPlayback window;
        window.resize(800, 601);
        window.show();
        window.setLayout(4);
        QVERIFY(dragAndDrop(window, localUrls({m_copies[0]}), centreOf(window, 3)));
        for (int i = 0; i < 4; ++i)
            QCOMPARE(window.panel(i)->playerState(), i == 3 ? kPlayerLoaded : kPlayerNoFile);
        QCOMPARE(window.panel(3)->fileNameLabel()->text(), m_copies[0]);
        QCOMPARE(window.currentPanel(), 3);
        QCOMPARE(window.layout(), 4);

        // Nothing that is a recording: the drag is refused and nothing changes.
        QVERIFY(
            !dragAndDrop(window, localUrls({m_dir.filePath("notes.txt")}), centreOf(window, 0)));
        QCOMPARE(window.panel(0)->playerState(), kPlayerNoFile);
        QVERIFY(messages.shown.empty());
    }

    void severalFilesFillThePanelsInTurnAndShowFour() {
        MessageRecorder messages;
        CDlgRecordPlayback window;
        window.resize(800, 601);
        window.show();
        window.setLayout(4);
        window.setLayout(1); // panel 0 alone
        QVERIFY(dragAndDrop(window, localUrls({m_copies[0], m_copies[1]}), centreOf(window, 0)));
        QCOMPARE(window.layout(), 4);
        QCOMPARE(window.panel(0)->fileNameLabel()->text(), m_copies[0]);
        QCOMPARE(window.panel(1)->fileNameLabel()->text(), m_copies[1]);
        QCOMPARE(window.panel(2)->playerState(), kPlayerNoFile);

        // Dropped on panel 2: 2, 3, then round to 0 and 1; a fifth file is left out.
        const QStringList five = m_copies + QStringList{m_copies[0]};
        QVERIFY(dragAndDrop(window, localUrls(five), centreOf(window, 2)));
        const QStringList expected{m_copies[2], m_copies[3], m_copies[0], m_copies[1]};
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(window.panel(i)->playerState(), kPlayerLoaded);
            QCOMPARE(window.panel(i)->fileNameLabel()->text(), expected[i]);
        }
        QVERIFY(messages.shown.empty());
    }
};

QTEST_MAIN(DropTest)
#include "drop_test.moc"
