// Panels in step on the real window: y puts every loaded panel on one clock,
// steps, seeks, play and pause of the selected panel act on all, Ctrl+Left /
// Right shift the selected panel's clock, and a panel without footage at the
// group's time says so over its dimmed picture.
#include "player/panel/recorded_time.h"
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/skin_button.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"
#include "tests/tools/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvexa;

namespace {
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
constexpr int64_t kStartMs = int64_t(1704067200) * 1000; // the demo recording's start

QString recorded(int64_t ms) {
    return QString::fromStdString(formatRecordedTime(ms));
}
} // namespace

class SyncWindowTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording"); }

    void panelsFollowOneClock() {
        // A second camera that starts a minute later and records for 2 s.
        testing_tools::ScratchDir dir("sync-window");
        const std::string late = dir.file("late.msd");
        QCOMPARE(testing_tools::runProgram(MSDMUX_PATH,
                                           {"--synthetic", "--size", "160x96", "--duration", "2",
                                            "--start-time", "1704067260", "-o", late, "--quiet"})
                     .status,
                 0);
        CDlgRecordPlayback window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo, kDemo, QString::fromStdString(late)});
        QCOMPARE(window.layout(), 4);
        CCorvexaCtl* a = window.panel(0);
        CCorvexaCtl* b = window.panel(1);
        CCorvexaCtl* c = window.panel(2);

        QTest::keyClick(&window, Qt::Key_Y);
        QVERIFY(window.isSynchronised());
        // From the earliest start: the demo's first frames; the late camera has none yet.
        QTRY_COMPARE_WITH_TIMEOUT(a->videoScreen()->topRightText(), recorded(kStartMs), 20000);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topRightText(), recorded(kStartMs), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(c->videoScreen()->noRecording(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!a->videoScreen()->noRecording(), 5000);

        // The selected panel's step and seek move both.
        QTest::keyClick(&window, Qt::Key_Period);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topRightText(), recorded(kStartMs + 40), 20000);
        QTest::keyClick(&window, Qt::Key_Right);
        QTRY_COMPARE_WITH_TIMEOUT(a->videoScreen()->topRightText(), recorded(kStartMs + 5040),
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topRightText(), recorded(kStartMs + 5040),
                                  20000);

        // Panel 1's clock one frame later: it shows the frame before.
        QTest::mouseClick(b->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(window.currentPanel(), 1);
        QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(window.syncGroup().offsetMs(1), 40);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topRightText(), recorded(kStartMs + 5000),
                                  20000);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topLeftText(), QStringLiteral("+0.040 s"),
                                  5000);
        QTest::keyClick(&window, Qt::Key_Left, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(window.syncGroup().offsetMs(1), -960);

        // Space on one panel plays and pauses them all.
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(a->playerState(), kPlayerPlaying);
        QCOMPARE(b->playerState(), kPlayerPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(a->engine().shownTimeMs() > kStartMs + 5500, 20000);
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(a->playerState(), kPlayerPaused);
        QCOMPARE(b->playerState(), kPlayerPaused);

        // Going to the late camera's footage: it shows, the demo panels have none.
        // The typed time is the selected panel's own: its clock runs 960 ms early.
        QVERIFY(window.goToTypedTime(recorded(kStartMs + 61000)));
        QTRY_COMPARE_WITH_TIMEOUT(c->videoScreen()->topRightText(), recorded(kStartMs + 60040),
                                  20000);
        // Past its end the demo shows its last frame, under the notice.
        QTRY_COMPARE_WITH_TIMEOUT(a->videoScreen()->topRightText(), recorded(kStartMs + 29960),
                                  20000);
        QTRY_VERIFY_WITH_TIMEOUT(!c->videoScreen()->noRecording(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(a->videoScreen()->noRecording(), 20000);

        const QDir shots(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(shots.path());
        QVERIFY(window.grab().save(shots.filePath(QStringLiteral("sync_no_recording.png")), "PNG"));

        QTest::keyClick(&window, Qt::Key_Y);
        QVERIFY(!window.isSynchronised());
        QVERIFY(!a->videoScreen()->noRecording());
        window.stopAllPanels();
    }
};

QTEST_MAIN(SyncWindowTest)
#include "sync_window_test.moc"
