// Panels in step on the real window: y puts every loaded panel on one clock,
// steps, seeks, play and pause of the selected panel act on all, Ctrl+Left /
// Right shift the selected panel's clock (by a frame of its own recording),
// a panel without footage at the group's time says so over its dimmed
// picture, and one timeline with a lane per panel replaces the panels' own.
#include "player/panel/recorded_time.h"
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/skin_button.h"
#include "player/ui/timeline_widget.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"
#include "tests/tools/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QMouseEvent>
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
    // The recordings are written before any window starts threads: a
    // process may fork only while it has one thread (ThreadSanitizer).
    void initTestCase() {
        QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording");
        qputenv("TZ", "UTC"); // the timeline's hover text is local time
        // A second camera that starts a minute later and records for 2 s.
        QCOMPARE(testing_tools::runProgram(MSDMUX_PATH,
                                           {"--synthetic", "--size", "160x96", "--duration", "2",
                                            "--start-time", "1704067260", "-o", m_late, "--quiet"})
                     .status,
                 0);
        // 15 fps, from 0:10 to 0:14.
        QCOMPARE(testing_tools::runProgram(MSDMUX_PATH, {"--synthetic", "--size", "160x96", "--fps",
                                                         "15", "--duration", "4", "--start-time",
                                                         "1704067210", "-o", m_slow, "--quiet"})
                     .status,
                 0);
    }

    void panelsFollowOneClock() {
        CDlgRecordPlayback window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo, kDemo, QString::fromStdString(m_late)});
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

    // The shared timeline: a lane per loaded panel on the group's time, each
    // placed by its offset; a click moves every panel; hovering a lane shows
    // that panel's key frame. A 15 fps camera's offset moves by its frames.
    void oneTimelineForThePanelsInStep() {
        CDlgRecordPlayback window;
        window.resize(821, 585);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo, QString::fromStdString(m_slow)});
        CCorvexaCtl* a = window.panel(0);
        CCorvexaCtl* b = window.panel(1);
        CTimelineWidget* bar = window.groupTimeline();
        QVERIFY(!bar->isVisible());
        QTRY_VERIFY_WITH_TIMEOUT(b->timeline()->model() != nullptr, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(a->timeline()->model() != nullptr, 20000);
        QCOMPARE(b->timeline()->model()->framesPerSecond, 15u);

        QTest::keyClick(&window, Qt::Key_Y);
        QVERIFY(window.isSynchronised());
        QVERIFY(bar->isVisible());
        QVERIFY(!a->timeline()->isVisible());
        QVERIFY(!b->timeline()->isVisible());
        QTRY_COMPARE_WITH_TIMEOUT(bar->lanes().size(), size_t(2), 5000);
        QCOMPARE(bar->lanes()[0].number, 1);
        QCOMPARE(bar->lanes()[1].number, 2);
        // The whole span: the demo's 30 s; the slow camera's lane within it.
        QCOMPARE(bar->viewStartMs(), kStartMs);
        QCOMPARE(bar->viewSpanMs(), int64_t(30000));
        QVERIFY(bar->laneAtY(1) == 0 && bar->laneAtY(bar->height() - 1) == 1);

        // Panel 1's clock one frame later: 1/15 s, fifteen of them a second.
        QTest::mouseClick(b->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(window.currentPanel(), 1);
        QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(window.syncGroup().offsetMs(1), 67);
        QTRY_COMPARE_WITH_TIMEOUT(b->videoScreen()->topLeftText(), QStringLiteral("+0.067 s"),
                                  5000);
        for (int i = 0; i < 14; ++i)
            QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(window.syncGroup().offsetMs(1), 1000);
        QCOMPARE(bar->lanes()[1].offsetMs, int64_t(1000));
        // Panel 0 (25 fps) still moves by 40 ms.
        QTest::mouseClick(a->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
        QTest::keyClick(&window, Qt::Key_Left, Qt::ControlModifier);
        QCOMPARE(window.syncGroup().offsetMs(0), -40);
        QTest::keyClick(&window, Qt::Key_Right, Qt::ControlModifier);
        QCOMPARE(window.syncGroup().offsetMs(0), 0);

        // A click 12 s in on the bar: the demo shows its frame there, the
        // slow camera (a second late) its frame a second before.
        const int x = int(std::ceil(bar->xForTime(kStartMs + 12000)));
        const int64_t t = bar->timeAtX(x);
        QVERIFY(t >= kStartMs + 12000 && t < kStartMs + 12200);
        QTest::mouseClick(bar, Qt::LeftButton, {}, QPoint(x, 2));
        // The notices follow the records at once, not the pictures still coming.
        QVERIFY(!a->videoScreen()->noRecording());
        QVERIFY(!b->videoScreen()->noRecording());
        QTRY_COMPARE_WITH_TIMEOUT(a->videoScreen()->topRightText(), recorded(t - (t % 40)), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(b->engine().shownTimeMs() <= t - 1000 &&
                                     b->engine().shownTimeMs() > t - 1000 - 67,
                                 20000);
        QTRY_COMPARE_WITH_TIMEOUT(bar->playingTime(), t, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!a->videoScreen()->noRecording(), 5000);
        QTRY_VERIFY_WITH_TIMEOUT(!b->videoScreen()->noRecording(), 5000);

        // Hovering the lower lane: panel 2's date-time and a picture of its key frame.
        corvexa::testing::hover(*bar, QPoint(x, bar->height() - 2));
        QVERIFY(bar->hoverText().startsWith(QStringLiteral("2  2024-01-01 00:00:")));
        QTRY_VERIFY_WITH_TIMEOUT(!bar->hoverPicture().isNull(), 20000);
        QCOMPARE(bar->hoverPicture().width(), 160);
        corvexa::testing::hover(*bar, QPoint(x, 1));
        QVERIFY(bar->hoverText().startsWith(QStringLiteral("1  2024-01-01 00:00:")));

        const QDir shots(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(shots.path());
        QVERIFY(window.grab().save(shots.filePath(QStringLiteral("sync_timeline.png")), "PNG"));

        // Out of step: the panels' own bars come back.
        QTest::keyClick(&window, Qt::Key_Y);
        QVERIFY(!bar->isVisible());
        QVERIFY(a->timeline()->isVisible());
        QVERIFY(b->timeline()->isVisible());
        window.stopAllPanels();
    }

private:
    testing_tools::ScratchDir m_dir{"sync-window"};
    const std::string m_late = m_dir.file("late.msd");
    const std::string m_slow = m_dir.file("slow.msd");
};

QTEST_MAIN(SyncWindowTest)
#include "sync_window_test.moc"
