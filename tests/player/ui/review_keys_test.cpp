// The review keys on the real window: exact seeks, frame steps both ways,
// speeds, the recorded date and time over the picture, and going to a typed
// time, each on the selected panel through its session and engine thread.
#include "player/panel/recorded_time.h"
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QTest>

using namespace corvexa;

namespace {
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
// The demo recording: 30 s at 25 frames a second from 2024-01-01 00:00:00 UTC.
constexpr int64_t kStartMs = int64_t(1704067200) * 1000;
constexpr int64_t kLastFrameMs = kStartMs + 29960;

QString recorded(int64_t ms) {
    return QString::fromStdString(formatRecordedTime(ms));
}
} // namespace

class ReviewKeysTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording"); }

    void keysStepSeekAndShowTheRecordedTime() {
        CDlgRecordPlayback window;
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo});
        CCorvexaCtl* panel = window.panel(0);
        CVideoScreenSimple* video = panel->videoScreen();
        QCOMPARE(panel->playerState(), kPlayerLoaded);

        struct Key {
            Qt::Key key;
            Qt::KeyboardModifiers modifiers;
            int64_t shownMs;
        };
        const Key keys[] = {
            {Qt::Key_Period, {}, kStartMs},       // a loaded file: its first frame
            {Qt::Key_Period, {}, kStartMs + 40},  // one frame on
            {Qt::Key_Period, {}, kStartMs + 80},  //
            {Qt::Key_Comma, {}, kStartMs + 40},   // and back
            {Qt::Key_Right, {}, kStartMs + 5040}, // exact: from the picture on screen
            {Qt::Key_Right, Qt::ShiftModifier, kStartMs + 6040},
            {Qt::Key_Left, Qt::ShiftModifier, kStartMs + 5040},
            {Qt::Key_Left, {}, kStartMs + 40},      //
            {Qt::Key_Comma, {}, kStartMs},          //
            {Qt::Key_Comma, {}, kStartMs},          // nothing before the first frame
            {Qt::Key_Up, {}, kLastFrameMs},         // past the end: the last frame
            {Qt::Key_Comma, {}, kLastFrameMs - 40}, // back over a key frame
            {Qt::Key_Down, {}, kStartMs},           // before the start: the first frame
        };
        for (const Key& k : keys) {
            QTest::keyClick(&window, k.key, k.modifiers);
            QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(), recorded(k.shownMs), 20000);
            QCOMPARE(panel->engine().shownTimeMs(), k.shownMs);
            QCOMPARE(panel->playerState(), kPlayerPaused);
        }

        // Speeds: shown at the top left unless 1x.
        QCOMPARE(video->topLeftText(), QString());
        QTest::keyClick(&window, Qt::Key_BracketRight);
        QTest::keyClick(&window, Qt::Key_BracketRight);
        QCOMPARE(video->topLeftText(), QStringLiteral("4x"));
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(&window, Qt::Key_BracketLeft);
        QCOMPARE(video->topLeftText(), QStringLiteral("1/8x"));
        QCOMPARE(panel->session().speedLog2(), -3);
        QTest::keyClick(&window, Qt::Key_Backspace);
        QCOMPARE(video->topLeftText(), QString());

        // The date and time go off and on for every panel.
        QTest::keyClick(&window, Qt::Key_T);
        QCOMPARE(video->topRightText(), QString());
        QVERIFY(!window.panel(3)->dateTimeShown());
        QTest::keyClick(&window, Qt::Key_T);
        QCOMPARE(video->topRightText(), recorded(kStartMs));

        // Ctrl+G's text: a time since the start or a date and time.
        QVERIFY(window.goToTypedTime(QStringLiteral("00:10.5")));
        QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(), recorded(kStartMs + 10480), 20000);
        QVERIFY(window.goToTypedTime(recorded(kStartMs + 20000)));
        QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(), recorded(kStartMs + 20000), 20000);
        QVERIFY(!window.goToTypedTime(QStringLiteral("noon")));

        // Playing on from there, then stepping, pauses on the next frame.
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(panel->playerState(), kPlayerPlaying);
        QTRY_VERIFY_WITH_TIMEOUT(panel->engine().shownTimeMs() > kStartMs + 20200, 20000);
        QTest::keyClick(&window, Qt::Key_Period);
        QCOMPARE(panel->playerState(), kPlayerPaused);
        QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(), recorded(panel->engine().shownTimeMs()),
                                  20000);

        const QDir dir(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(dir.path());
        QTest::keyClick(&window, Qt::Key_BracketRight);
        QVERIFY(window.grab().save(dir.filePath(QStringLiteral("review_overlay.png")), "PNG"));
        window.stopAllPanels();
    }
};

QTEST_MAIN(ReviewKeysTest)
#include "review_keys_test.moc"
