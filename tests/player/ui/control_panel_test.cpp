// CCorvexaCtl with its real engine, decoders and the demo recording written
// by msdmux: the player-state table, labels, slider, seek requests, the drag
// flag, snapshots of the picture on screen, double-clicks and the layout.
#include "player/panel/recorded_time.h"
#include "player/ui/control_panel.h"
#include "player/ui/position_slider.h"
#include "player/ui/skin_button.h"
#include "player/ui/snapshot_popup.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QDir>
#include <QFile>
#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <ctime>

using namespace corvexa;
using corvexa::testing::MessageRecorder;
using corvexa::testing::ScratchCurrentDir;

namespace {

// Drives one panel through its public calls and synthetic mouse and key input, then reads back
// state, labels, slider, engine and screen. Each test builds its own panel, so tests share nothing
// but the time zone set once at the start. The engine plays on a worker thread and its updates
// reach the panel through the event loop, so a test that needs a picture has to wait in that loop
// after Play. Tests that take snapshots first enter a scratch directory, where the saved file is
// then looked for.
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

// The panel takes ownership of its picture buffer, so each panel gets a fresh one of the full
// fixed size.
std::unique_ptr<uint8_t[]> newPictureBuffer() {
    return std::make_unique<uint8_t[]>(kPictureBufferSize);
}

// Builds the file name a snapshot is expected to get from a recorded second in local time, so it
// depends on the zone set in initTestCase. With that zone, prefix "Demo" and second 0 give
// Demo_19700101_080000.jpg. The formatted part is 20 characters, well inside the 64-byte buffer.
QString localTimeName(const char* prefix, uint32_t seconds) {
    const time_t when = seconds;
    struct tm local {};
    localtime_r(&when, &local);
    char text[64];
    std::strftime(text, sizeof text, "_%Y%m%d_%H%M%S.jpg", &local);
    return QString::fromLatin1(prefix) + QString::fromLatin1(text);
}

} // namespace

// Qt Test runs the private slots as tests and takes the rows of a test from the slot with the same
// name plus _data. The helpers stay outside the slots section so that they are not run as tests.
class CorvexaCtlTest final : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<CCorvexaCtl> makePanel() {
        // The 2 is the panel's index. It comes back as the second argument of panelEvent, which is
        // why the event checks below compare with 2.
        auto panel = std::make_unique<CCorvexaCtl>(nullptr, 2, newPictureBuffer());
        // The pixel numbers in the layout and popup tests rest on this size.
        panel->setPanelRect(QRect(0, 0, 640, 480));
        panel->show();
        return panel;
    }

    // Runs the commands of a script: L load the demo, B load a missing file,
    // P Play, A Pause, S Stop.
    void run(CCorvexaCtl& panel, const QString& script) {
        // Commands run in order on the same panel, so "LPAB" loads, plays, pauses and then fails
        // to open another file. A failed check returns from this helper only; the calling test
        // still goes on to its own checks.
        for (QChar command : script) {
            switch (command.toLatin1()) {
            case 'L':
                QVERIFY(panel.loadFile(kDemo));
                break;
            case 'B':
                QVERIFY(!panel.loadFile(QStringLiteral("/nonexistent/missing.msd")));
                break;
            case 'P':
                panel.Play();
                break;
            case 'A':
                panel.Pause();
                break;
            case 'S':
                panel.Stop();
                break;
            }
        }
    }

private slots:
    void initTestCase() {
        QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording");
        // In the POSIX form the sign is reversed: CST-8 is eight hours ahead of UTC. A fixed zone
        // keeps the expected file names the same on every machine.
        qputenv("TZ", "CST-8");
        // Makes the C library read TZ again, so that localtime_r uses the new zone.
        tzset();
    }

    void freshPanelIsEmpty() {
        auto panel = makePanel();
        QCOMPARE(panel->playerState(), kPlayerNoFile);
        QVERIFY(panel->fileNameLabel()->text().isEmpty());
        QVERIFY(panel->timeLabel()->text().isEmpty());
        QCOMPARE(panel->slider()->value(), 0);
        QCOMPARE(panel->slider()->fillExtent(), 0);
        QVERIFY(!panel->videoScreen()->hasPicture());
        QVERIFY(panel->videoScreen()->isAttached());
    }

    // playMode -1: the panel leaves the engine's play mode as it was; with
    // the worker thread stopped it has no effect.
    void stateTable_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("playMode");
        QTest::addColumn<bool>("threadAlive");
        const int idle = int(PlayMode::Idle);
        const int playing = int(PlayMode::Playing);
        const int paused = int(PlayMode::Paused);
        // The states run 0 no file, 1 loaded, 2 playing, 3 paused. Without a file, Play and Pause
        // change nothing.
        QTest::newRow("play without a file") << "P" << 0 << idle << false;
        QTest::newRow("pause without a file") << "A" << 0 << idle << false;
        QTest::newRow("loaded") << "L" << 1 << idle << false;
        QTest::newRow("play after load") << "LP" << 2 << playing << true;
        QTest::newRow("play while playing") << "LPP" << 2 << playing << true;
        // Pause straight after loading sets the paused state but starts no worker; the worker
        // first appears with Play.
        QTest::newRow("pause after load") << "LA" << 3 << paused << false;
        QTest::newRow("pause then play") << "LAP" << 2 << playing << true;
        // Pause is not a toggle: the second one leaves the panel paused, and the worker stays
        // alive through it.
        QTest::newRow("pause twice") << "LPAA" << 3 << paused << true;
        // Stop drops the recording as well, so the Play that follows has no file to play.
        QTest::newRow("stop then play") << "LPSP" << 0 << idle << false;
        QTest::newRow("open while playing") << "LPL" << 1 << -1 << false;
        // A failed open also ends what was there before: the paused recording is gone and its
        // worker has stopped.
        QTest::newRow("failed open while paused") << "LPAB" << 0 << -1 << false;
        QTest::newRow("play after a failed open") << "LBP" << 0 << -1 << false;
    }

    void stateTable() {
        QFETCH(QString, script);
        QFETCH(int, state);
        QFETCH(int, playMode);
        QFETCH(bool, threadAlive);
        // Declared before the panel, so it is destroyed after it and still records any message
        // shown while the panel goes away.
        MessageRecorder messages;
        auto panel = makePanel();
        run(*panel, script);
        QCOMPARE(panel->playerState(), state);
        if (playMode >= 0)
            QCOMPARE(int(panel->engine().playMode()), playMode);
        QCOMPARE(panel->engine().threadAlive(), threadAlive);
    }

    void loadShowsNameDurationAndFullFill() {
        auto panel = makePanel();
        QVERIFY(panel->loadFile(kDemo));
        QCOMPARE(panel->fileNameLabel()->text(), kDemo);
        // Only the position and the leading zeros of the duration are fixed; the rest depends on
        // the length of the demo.
        QVERIFY(panel->timeLabel()->text().startsWith(QStringLiteral("00:00/00:")));
        QCOMPARE(panel->slider()->value(), 0);
        QCOMPARE(panel->slider()->fillExtent(), 100);
    }

    void failedLoadShowsTheErrorBox() {
        MessageRecorder messages;
        auto panel = makePanel();
        QVERIFY(!panel->loadFile(QStringLiteral("/nonexistent/missing.msd")));
        QCOMPARE(messages.shown.size(), size_t(1));
        QCOMPARE(messages.shown[0].first, BoxIcon::Error);
        QCOMPARE(messages.shown[0].second, QString::fromUtf8("對不起，打開文件失敗！"));
        QCOMPARE(panel->playerState(), kPlayerNoFile);
    }

    void playShowsPicturesAndStopClearsEverything() {
        auto panel = makePanel();
        QSignalSpy events(panel.get(), &CCorvexaCtl::panelEvent);
        QVERIFY(panel->loadFile(kDemo));
        panel->Play();
        // Waits in the event loop, which the picture needs in order to reach the screen, and goes
        // on as soon as there is one.
        QTRY_VERIFY_WITH_TIMEOUT(panel->videoScreen()->hasPicture(), 20000);
        QCOMPARE(panel->videoScreen()->picture().size(), QSize(640, 352));
        // Any value other than 0 would do: it tells a slider left alone by Stop from one that was
        // reset.
        panel->slider()->setValue(37);

        panel->Stop();
        QCOMPARE(panel->playerState(), kPlayerNoFile);
        QVERIFY(panel->fileNameLabel()->text().isEmpty());
        QVERIFY(panel->timeLabel()->text().isEmpty());
        QVERIFY(!panel->videoScreen()->hasPicture());
        // The stored picture is cleared along with the screen; a width of 0 stands for no picture.
        QCOMPARE(panel->lastPicture().width, 0);
        QCOMPARE(panel->slider()->value(), 37); // the slider keeps its place
        // Stop is the only step here that sends a panel event; loading and playing send none.
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0][0].toInt(), int(kPanelStopped));
        QCOMPARE(events[0][1].toInt(), 2);
        // Updates the engine posted before it stopped change nothing now.
        QTest::qWait(50);
        QVERIFY(panel->timeLabel()->text().isEmpty());
        QVERIFY(!panel->videoScreen()->hasPicture());
    }

    void stopWhileTheEngineDeliversUpdates() {
        // The engine posts pictures, slider and label updates while Stop waits
        // for its thread: nothing may wait for the other.
        auto panel = makePanel();
        for (int round = 0; round < 8; ++round) {
            QVERIFY(panel->loadFile(kDemo));
            panel->Play();
            // Waits from 0 to 140 ms in steps of 20, so that Stop meets the worker at different
            // points, from just started to well into playback.
            QTest::qWait(20 * round);
            panel->Stop();
            // Checked right after the call: Stop returns only once the worker has ended, and the
            // next round can load again.
            QVERIFY(!panel->engine().threadAlive());
        }
        // Delivers whatever is still queued from the last round, so the checks below would notice
        // a late picture or label text.
        QCoreApplication::processEvents();
        QVERIFY(!panel->videoScreen()->hasPicture());
        QVERIFY(panel->timeLabel()->text().isEmpty());
    }

    void releaseAtHalfOfAMillionBytesSeeksTo500492() {
        ScratchCurrentDir scratch;
        const QString file = scratch.path() + QStringLiteral("/cut.msd");
        QVERIFY(QFile::copy(kDemo, file));
        // The slider covers the bytes behind the first 492, here exactly 1000000. Position 50 is
        // therefore 492 + 500000 = 500492, while half of the whole file would be 500246.
        QVERIFY(QFile::resize(file, 1000492));
        auto panel = makePanel();
        QVERIFY(panel->loadFile(file));
        panel->dragStart();
        panel->slider()->setValue(50);
        // The release is what turns the slider position into a seek. The recording is loaded but
        // not playing, so no worker takes the request before it is read.
        emit panel->slider()->releasedCapture();
        QCOMPARE(panel->engine().seekRequest(), int64_t(500492));
        QVERIFY(!panel->dragFlag());
    }

    void releaseWithoutRecordingOnlyClearsTheDragFlag() {
        auto panel = makePanel();
        panel->dragStart();
        panel->slider()->setValue(50);
        emit panel->slider()->releasedCapture();
        QVERIFY(!panel->dragFlag());
        // -1 means that no seek is pending.
        QCOMPARE(panel->engine().seekRequest(), int64_t(-1));
    }

    void keyboardMoveSetsTheDragFlagOnly() {
        auto panel = makePanel();
        QVERIFY(panel->loadFile(kDemo));
        panel->slider()->setFocus();
        // One arrow key moves the slider by one step. No release follows it, so the drag flag
        // stays set and no seek is requested.
        QTest::keyClick(panel->slider(), Qt::Key_Right);
        QCOMPARE(panel->slider()->value(), 1);
        QVERIFY(panel->dragFlag());
        QCOMPARE(panel->engine().seekRequest(), int64_t(-1));
    }

    void snapshotBeforeAnyPictureDoesNothing() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        auto panel = makePanel();
        QVERIFY(panel->loadFile(kDemo));
        panel->Snapshot();
        QVERIFY(scratch.files().isEmpty());
        QVERIFY(messages.shown.empty());
        // With no picture shown yet, Snapshot ends quietly: no file, no message box and no popup.
        QVERIFY(!panel->snapshot().popup());
    }

    void snapshotSavesThePictureOnScreen() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        auto panel = makePanel();
        QVERIFY(panel->loadFile(kDemo));
        panel->Play();
        QTRY_VERIFY_WITH_TIMEOUT(panel->videoScreen()->hasPicture(), 20000);
        panel->Pause();
        // The worker may still be presenting the frame it was on when Pause came, and a slow
        // (sanitized) build can take a while to queue it to the screen: wait until the last
        // picture stays the same for a while, so the screen and the snapshot see one frame.
        LastPicture last = panel->lastPicture();
        // Ends after three waits of 100 ms in a row with the same picture time; a new picture sets
        // the count back to 0. At most 100 waits are made, about ten seconds, and then the test
        // goes on with the latest picture.
        for (int settled = 0, waited = 0; settled < 3 && waited < 100; ++waited) {
            QTest::qWait(100);
            const LastPicture now = panel->lastPicture();
            const bool same = now.second == last.second && now.milliseconds == last.milliseconds;
            settled = same ? settled + 1 : 0;
            last = now;
        }
        // Taken before the snapshot, as the reference for the saved file.
        const QImage onScreen = panel->videoScreen()->picture();
        // A repaint while paused shows the last picture, not the gray area.
        const QImage repainted = panel->videoScreen()->grab().toImage();
        QVERIFY(repainted.pixelColor(repainted.rect().center()) != QColor(128, 128, 128));

        panel->Snapshot();
        // The name carries the recorded time of the picture, not the time at which the snapshot
        // was taken.
        const QString expected = localTimeName("Demo", last.second);
        QCOMPARE(scratch.files(), QStringList{expected});
        QVERIFY(messages.shown.empty());
        const QImage saved(scratch.path() + QLatin1Char('/') + expected);
        QCOMPARE(saved.size(), onScreen.size());
        // JPEG is lossy, so pixels are not compared for equality. The differences of the three
        // colour channels are summed over every seventh pixel in both directions and then
        // averaged.
        double difference = 0;
        for (int y = 0; y < saved.height(); y += 7) {
            for (int x = 0; x < saved.width(); x += 7) {
                const QColor a = saved.pixelColor(x, y);
                const QColor b = onScreen.pixelColor(x, y);
                difference += std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                              std::abs(a.blue() - b.blue());
            }
        }
        // Adding 6 before dividing by 7 rounds up, which matches the loops starting at 0. A 640 by
        // 352 picture gives 92 columns and 51 rows, so 14076 channel samples.
        const double samples = double((saved.height() + 6) / 7) * ((saved.width() + 6) / 7) * 3;
        QVERIFY2(difference / samples < 6.0, "saved pixels differ beyond JPEG error");
        QVERIFY(panel->snapshot().popup());
        // Popup positions are in screen coordinates, hence the mapping. In this panel the point is
        // (300, 240).
        QCOMPARE(panel->snapshot().popup()->pos(),
                 panel->mapToGlobal(QPoint(panel->width() / 2 - 20, panel->height() / 2)));
        // The popup names the file, the saved picture's recorded time, then the folder.
        const QStringList lines = panel->snapshot().popup()->visibleText().split(u'\n');
        QCOMPARE(lines.size(), 3);
        QCOMPARE(lines[0], expected + QStringLiteral(" 保存"));
        // The seconds are widened before the multiplication, because a present-day time in
        // milliseconds does not fit in 32 bits.
        QCOMPARE(lines[1], QString::fromStdString(formatRecordedTime(int64_t(last.second) * 1000 +
                                                                     last.milliseconds)));
        QCOMPARE(lines[2], QDir(scratch.path()).absolutePath());
    }

    void doubleClicks() {
        auto panel = makePanel();
        QSignalSpy events(panel.get(), &CCorvexaCtl::panelEvent);
        QTest::mouseDClick(panel->videoScreen(), Qt::LeftButton, {}, QPoint(50, 50));
        QCOMPARE(events.size(), 1);
        QCOMPARE(events[0][0].toInt(), int(kPanelDoubleClicked));
        QCOMPARE(events[0][1].toInt(), 2);
        // On a button it is a second click, not a panel event.
        QTest::mouseDClick(panel->button(kIdPause), Qt::LeftButton, {}, QPoint(15, 15));
        QCOMPARE(events.size(), 1);
    }

    void layoutOfTheControls() {
        auto panel = makePanel();
        const int W = 640;
        const int H = 480;
        // The label height depends on the font, so it is read from the panel and the other
        // positions are worked out from it.
        const int lh = panel->fileNameLabel()->height();
        // The video ends at row 445 - lh and the labels start at 446 - lh, so they touch. With a
        // label height of 20 that is rows 425 and 426.
        QCOMPARE(panel->videoScreen()->geometry(), QRect(1, 1, W - 2, H - lh - 30 - 5));
        QCOMPARE(panel->fileNameLabel()->geometry(), QRect(1, H - lh - 34, W - 115, lh));
        QCOMPARE(panel->timeLabel()->geometry(), QRect(W - 114, H - lh - 34, 110, lh));
        const QRect play = panel->button(kIdPlay)->geometry();
        const QRect pause = panel->button(kIdPause)->geometry();
        const QRect stop = panel->button(kIdStop)->geometry();
        const QRect snapshot = panel->button(kIdSnapshot)->geometry();
        const QRect open = panel->button(kIdOpen)->geometry();
        QCOMPARE(play, QRect(1, H - 32, 30, 30));
        // QRect::right() is the last column inside the rectangle, so adding 1 means touching and
        // adding 2 leaves one free column. Play covers columns 1 to 30 and Pause starts at 32.
        QCOMPARE(pause.left(), play.right() + 2); // one pixel apart
        QCOMPARE(stop.left(), pause.right() + 2);
        QCOMPARE(open.right(), W - 2);               // one pixel from the right edge
        QCOMPARE(snapshot.right() + 1, open.left()); // touching
        const QRect slider = panel->slider()->geometry();
        QCOMPARE(slider.top(), H - 30 + 6);
        QCOMPARE(slider.left(), 3 * 32);
        // The slider covers columns 96 to 569. Stop ends at 92 and Snapshot starts at 579, so it
        // stays clear of the buttons on both sides.
        QCOMPARE(slider.width(), W - 6 - 150 - 10);
    }

    void buttonsCarryTheirTooltips_data() {
        QTest::addColumn<int>("id");
        QTest::addColumn<QString>("tip");
        // The ids are cast to int because the type streamed into a row must match the type of its
        // column.
        QTest::newRow("play") << int(kIdPlay) << QString::fromUtf8("播放");
        QTest::newRow("pause") << int(kIdPause) << QString::fromUtf8("暫停");
        QTest::newRow("stop") << int(kIdStop) << QString::fromUtf8("停止播放");
        QTest::newRow("snapshot") << int(kIdSnapshot) << QString::fromUtf8("拍照");
        QTest::newRow("open") << int(kIdOpen) << QString::fromUtf8("自選文件");
    }

    void buttonsCarryTheirTooltips() {
        QFETCH(int, id);
        QFETCH(QString, tip);
        auto panel = makePanel();
        CxSkinButton* button = panel->button(id);
        QCOMPARE(button->toolTip(), tip);
        QCOMPARE(button->size(), QSize(30, 30));
        QVERIFY(!button->currentImage().isNull());
        // Kept as the reference for the pressed and disabled states below.
        const QImage normal = button->currentImage();
        button->setDown(true);
        QVERIFY(button->currentImage() != normal); // the pressed picture
        button->setDown(false);
        button->setEnabled(false);
        QCOMPARE(button->currentImage(), normal); // disabled shows the normal picture
        button->setEnabled(true);
        // Shaped by the mask: the rounded corner lies outside, the middle inside.
        QVERIFY(button->mask().contains(QPoint(15, 15)));
        QVERIFY(!button->mask().contains(QPoint(0, 0)));
    }
};

QTEST_MAIN(CorvexaCtlTest)
#include "control_panel_test.moc"
