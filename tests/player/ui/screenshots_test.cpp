// Screenshots of the main window for reviewers, written as PNG files under
// the build folder (screenshots/): one panel playing the demo recording, and
// four panels playing it; four panels with the third selected, a zoomed
// picture, a panel full screen and the key overlay.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/snapshot_popup.h"
#include "player/video/video_window.h"

#include <QDir>
#include <QTest>
#include <QWheelEvent>

using namespace corvexa;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

QString screenshotPath(const char* name) {
    const QDir dir(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
    QDir().mkpath(dir.path());
    return dir.filePath(QString::fromLatin1(name));
}

// The colour at the centre of a panel's picture area, in the window's image.
QColor centreOfPicture(const QImage& image, CDlgRecordPlayback& window, int panel) {
    CVideoScreenSimple* screen = window.panel(panel)->videoScreen();
    const QPoint centre = screen->mapTo(&window, screen->rect().center());
    return image.pixelColor(centre);
}

} // namespace

class ScreenshotsTest final : public QObject {
    Q_OBJECT

private:
    void playAndCapture(const QStringList& recordings, const char* file) {
        CDlgRecordPlayback window;
        window.show();
        window.openRecordings(recordings);
        for (int i = 0; i < recordings.size(); ++i)
            window.panel(i)->Play();
        for (int i = 0; i < recordings.size(); ++i)
            QTRY_VERIFY_WITH_TIMEOUT(window.panel(i)->videoScreen()->hasPicture(), 20000);
        // A little playing time, so the slider and the time label have moved.
        QTest::qWait(1500);
        for (int i = 0; i < recordings.size(); ++i)
            window.panel(i)->Pause();
        QTest::qWait(50);

        const QImage image = window.grab().toImage();
        QVERIFY(image.save(screenshotPath(file), "PNG"));
        for (int i = 0; i < recordings.size(); ++i)
            QVERIFY(centreOfPicture(image, window, i) != QColor(128, 128, 128));
        window.stopAllPanels();
    }

private slots:
    void onePanelPlayingTheDemo() { playAndCapture({kDemo}, "main_window_one_panel.png"); }

    void fourPanelsPlayingTheDemo() {
        playAndCapture({kDemo, kDemo, kDemo, kDemo}, "main_window_four_panels.png");
    }

    void selectedPanelZoomFullScreenAndKeys() {
        CDlgRecordPlayback window;
        window.resize(800, 601);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo, kDemo, kDemo, kDemo});
        for (int i = 0; i < 4; ++i)
            window.panel(i)->Play();
        for (int i = 0; i < 4; ++i)
            QTRY_VERIFY_WITH_TIMEOUT(window.panel(i)->videoScreen()->hasPicture(), 20000);
        for (int i = 0; i < 4; ++i)
            window.panel(i)->Pause();
        QTest::mouseClick(window.panel(2)->videoScreen(), Qt::LeftButton, {}, QPoint(30, 30));
        QCOMPARE(window.currentPanel(), 2);
        QVERIFY(window.grab().save(screenshotPath("main_window_selected_panel.png"), "PNG"));

        // Four notches (about 2.4x) around a point left of the picture's centre.
        CVideoScreenSimple* screen = window.panel(2)->videoScreen();
        const QPointF at(screen->width() * 0.35, screen->height() * 0.45);
        QWheelEvent wheel(at, screen->mapToGlobal(at), QPoint(), QPoint(0, 4 * 120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(screen, &wheel);
        QVERIFY(screen->zoom() > 2.0);
        QVERIFY(window.grab().save(screenshotPath("main_window_zoomed.png"), "PNG"));

        QTest::keyClick(&window, Qt::Key_F);
        QTRY_COMPARE(window.panel(2)->geometry(), window.rect());
        QVERIFY(window.grab().save(screenshotPath("main_window_full_screen.png"), "PNG"));
        QTest::keyClick(&window, Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_0);
        QTest::keyClick(&window, Qt::Key_F1);
        QVERIFY(window.grab().save(screenshotPath("main_window_keys.png"), "PNG"));
        window.stopAllPanels();
    }

    void snapshotPopupNamesTheFolder() {
        CDlgSnapshotStatus popup;
        popup.ShowStatus(QStringLiteral("Gate_20240101_080011.jpg 保存"), 0, 0,
                         QStringLiteral("/home/user/Pictures/Corvexa"));
        QVERIFY(popup.grab().save(screenshotPath("snapshot_popup_folder.png"), "PNG"));
    }
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
