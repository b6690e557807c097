// Screenshots of the main window for reviewers, written as PNG files under
// the build folder (screenshots/): one panel playing the demo recording, and
// four panels playing it.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/video/video_window.h"

#include <QDir>
#include <QTest>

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
};

QTEST_MAIN(ScreenshotsTest)
#include "screenshots_test.moc"
