// Names that come from files (a recording's file name, a camera's device
// name, a path in a message) are shown as the text they are: a name that
// looks like markup must not be rendered as markup.
#include "player/ui/control_panel.h"
#include "player/ui/snapshot_popup.h"
#include "player/ui/ui_messages.h"
#include "tests/player/ui/ui_test_support.h"

#include <QApplication>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QMessageBox>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

using namespace corvexa;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
const QString kMarkupName = QStringLiteral("<u>cam<u>.msd");

// Rendered as markup, "<u>cam<u>" takes the width of "cam"; as plain text it
// needs the width of every character of it.
bool showsWholeText(const QLabel* label, const QString& text) {
    const int needed = QFontMetrics(label->font()).horizontalAdvance(text);
    return label->text() == text && label->sizeHint().width() >= needed;
}

} // namespace

class PlainTextTest final : public QObject {
    Q_OBJECT

private slots:
    void fileNameLabelShowsMarkupAsText() {
        corvexa::testing::ScratchCurrentDir dir;
        const QString path = dir.path() + QLatin1Char('/') + kMarkupName;
        QVERIFY(QFile::copy(kDemo, path));
        CCorvexaCtl panel(nullptr, 0, std::make_unique<uint8_t[]>(kPictureBufferSize));
        panel.setPanelRect(QRect(0, 0, 640, 480));
        panel.show();
        QVERIFY(panel.loadFile(path));
        QVERIFY(showsWholeText(panel.fileNameLabel(), path));
    }

    void snapshotStatusShowsMarkupAsText() {
        CDlgSnapshotStatus popup;
        const QString text = QStringLiteral("<b>Door</b>_20240101_080000.jpg 保存");
        popup.ShowStatus(text, 0, 0);
        const auto labels = popup.findChildren<QLabel*>();
        QCOMPARE(labels.size(), 1);
        QVERIFY(showsWholeText(labels[0], text));
    }

    void messageBoxShowsMarkupAsText() {
        const QString text = QStringLiteral("/tmp/<i>x</i>/<u>cam<u>.msd");
        bool checked = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            QVERIFY(box);
            auto* label = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"));
            QVERIFY(label);
            checked = showsWholeText(label, text);
            box->accept();
        });
        showMessage(nullptr, BoxIcon::Error, text);
        QVERIFY(checked);
    }

    // The dialog's patterns, matched case-sensitively as some file dialogs do.
    void openFilterMatchesTheExtensionInAnyCase() {
        const QString filter = recordingFileFilter();
        const qsizetype open = filter.indexOf(QLatin1Char('('));
        const qsizetype close = filter.lastIndexOf(QLatin1Char(')'));
        QVERIFY(open > 0 && close > open);
        const QStringList patterns =
            filter.mid(open + 1, close - open - 1).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        auto matches = [&](const QString& name) {
            for (const QString& p : patterns) {
                const QRegularExpression re(QRegularExpression::wildcardToRegularExpression(p));
                if (re.match(name).hasMatch())
                    return true;
            }
            return false;
        };
        for (const char* name : {"cam.msd", "CAM.MSD", "Cam.Msd", "a.b.mSd"})
            QVERIFY2(matches(QString::fromLatin1(name)), name);
        for (const char* name : {"cam.msdx", "cam.mp4", "msd"})
            QVERIFY2(!matches(QString::fromLatin1(name)), name);
    }
};

QTEST_MAIN(PlainTextTest)
#include "plain_text_test.moc"
