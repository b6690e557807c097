// The timeline under a panel's slider: built off the GUI thread, a click asks
// for the recorded time under the pointer, the wheel zooms around the
// pointer, hovering shows the local date-time and a decoded key frame, and
// the bar sits under the slider in one and four panels (screenshots under
// the build folder's screenshots/).
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/position_slider.h"
#include "player/ui/timeline_widget.h"
#include "tests/player/ui/ui_test_support.h"
#include "tools/msdwriter/msd_writer.h"

#include <QDir>
#include <QMouseEvent>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWheelEvent>

#include <ctime>
#include <vector>

using namespace corvexa;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
constexpr uint32_t kStart = 1704067200; // 2024-01-01 00:00:00 UTC, the demo's start too
constexpr qint64 kStartMs = qint64(kStart) * 1000;

QString screenshotPath(const char* name) {
    const QDir dir(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
    QDir().mkpath(dir.path());
    return dir.filePath(QString::fromLatin1(name));
}

// A recording of `seconds` seconds of small frames (nothing to decode), saved in dir.
QString writeRecording(const QTemporaryDir& dir, uint32_t seconds) {
    msd::MsdWriter w({.startTime = kStart});
    const std::vector<uint8_t> frame(200, 0x11);
    for (uint32_t s = 0; s < seconds; ++s) {
        w.beginSecond(kStart + s);
        for (int i = 0; i < 5; ++i)
            w.addVideoFrame(frame, static_cast<uint16_t>(i * 200), i == 0 ? kKeyFrameType : 0);
    }
    const QString path = dir.filePath(QStringLiteral("r%1.msd").arg(seconds));
    msd::saveFile(path.toStdString(), w.finish());
    return path;
}

// Two minutes: quiet video, then busy video (four times the bytes) from 0:30,
// a gap from 0:45, sound only from 0:55, a damaged second at 1:30.
QString writeVariedRecording(const QTemporaryDir& dir) {
    msd::MsdWriter w({.startTime = kStart});
    const std::vector<uint8_t> quiet(200, 0x11), busy(800, 0x22), sound(320, 0xd5);
    size_t damagedFrame = 0; // the third frame of second 90
    for (uint32_t s = 0; s < 120; ++s) {
        if (s >= 45 && s < 55)
            continue;
        w.beginSecond(kStart + s);
        w.addAudioBlock(sound);
        if (s >= 55 && s < 65)
            continue;
        if (s == 90)
            damagedFrame = w.layout().videoFrames.size() + 2;
        for (int i = 0; i < 5; ++i)
            w.addVideoFrame(s >= 30 && s < 45 ? busy : quiet, static_cast<uint16_t>(i * 200),
                            i == 0 ? kKeyFrameType : 0);
    }
    const auto damaged = static_cast<size_t>(w.layout().videoFrames[damagedFrame]);
    std::vector<uint8_t> file = w.finish();
    file[damaged] ^= 0xff; // a frame record's magic
    const QString path = dir.filePath(QStringLiteral("varied.msd"));
    msd::saveFile(path.toStdString(), file);
    return path;
}

void waitForTimeline(CTimelineWidget& timeline) {
    QTRY_VERIFY_WITH_TIMEOUT(!timeline.isBuilding(), 10000);
}

void sendWheel(QWidget& widget, QPointF at, int notches) {
    QWheelEvent wheel(at, widget.mapToGlobal(at), QPoint(), QPoint(0, notches * 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(&widget, &wheel);
}

} // namespace

class TimelineWidgetTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The tooltip's date-time is local time; this run's local time is UTC.
        qputenv("TZ", "UTC");
        tzset();
    }

    void buildsOffTheGuiThreadThenDrawsTheTimeline() {
        QTemporaryDir dir;
        CTimelineWidget timeline;
        timeline.resize(600, 6); // 200 ms a pixel
        QSignalSpy built(&timeline, &CTimelineWidget::timelineBuilt);
        timeline.setRecording(writeVariedRecording(dir));
        // The call returns at once; the bar draws "building" until the model comes.
        QVERIFY(timeline.isBuilding());
        QVERIFY(timeline.model() == nullptr);
        const QImage building = timeline.grab().toImage();
        QVERIFY(built.wait(10000));
        QVERIFY(!timeline.isBuilding());
        QVERIFY(timeline.model() != nullptr);
        QCOMPARE(timeline.model()->seconds.size(), size_t(120));
        timeline.setPlayingTime(kStartMs + 20000);
        const QImage drawn = timeline.grab().toImage();
        QVERIFY(drawn != building);
        QVERIFY(drawn.scaled(drawn.width(), drawn.height() * 6)
                    .save(screenshotPath("timeline_bar.png"), "PNG"));
        // Each kind in its own colour, busy video brighter than quiet video,
        // the playing position a line of its own (x: the second * 5 + 2).
        const QColor quiet = drawn.pixelColor(12, 3), busy = drawn.pixelColor(187, 3),
                     gap = drawn.pixelColor(250, 3), soundOnly = drawn.pixelColor(300, 3),
                     damaged = drawn.pixelColor(452, 3), position = drawn.pixelColor(100, 3);
        QCOMPARE(drawn.pixelColor(590, 3), quiet);
        QVERIFY(busy.lightness() > quiet.lightness());
        const QSet<QRgb> distinct{quiet.rgb(),     busy.rgb(),    gap.rgb(),
                                  soundOnly.rgb(), damaged.rgb(), position.rgb()};
        QCOMPARE(distinct.size(), 6);

        timeline.clear();
        QVERIFY(!timeline.isBuilding());
        QVERIFY(timeline.model() == nullptr);
    }

    void clickAsksForTheRecordedTimeUnderThePointer() {
        QTemporaryDir dir;
        CTimelineWidget timeline;
        timeline.resize(600, 6); // two minutes over 600 pixels: 200 ms a pixel
        timeline.setRecording(writeRecording(dir, 120));
        waitForTimeline(timeline);
        QSignalSpy requested(&timeline, &CTimelineWidget::timeRequested);
        const struct {
            int x;
            qint64 ms;
        } cases[] = {{0, kStartMs}, {150, kStartMs + 30000}, {599, kStartMs + 119800}};
        for (const auto& c : cases) {
            QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(c.x, 3));
            QCOMPARE(requested.size(), 1);
            QCOMPARE(requested.takeFirst().at(0).toLongLong(), c.ms);
        }

        // Zoomed in to the second minute, the same x means another time.
        timeline.zoomAt(600, 2);
        QCOMPARE(timeline.viewStartMs(), kStartMs + 60000);
        QCOMPARE(timeline.viewSpanMs(), qint64(60000));
        QTest::mouseClick(&timeline, Qt::LeftButton, {}, QPoint(150, 3));
        QCOMPARE(requested.takeFirst().at(0).toLongLong(), kStartMs + 75000);
    }

    void wheelZoomKeepsTheTimeUnderThePointer() {
        QTemporaryDir dir;
        CTimelineWidget timeline;
        timeline.resize(600, 6); // ten minutes: one second a pixel
        timeline.setRecording(writeRecording(dir, 600));
        waitForTimeline(timeline);
        QCOMPARE(timeline.viewSpanMs(), qint64(600000));
        const qint64 under = timeline.timeAtX(200.5);
        QCOMPARE(under, kStartMs + 200500);
        // In, notch by notch, down to one minute and no further.
        for (int notch = 0; notch < 12; ++notch) {
            sendWheel(timeline, QPointF(200.5, 3), 1);
            QVERIFY(qAbs(timeline.timeAtX(200.5) - under) <= timeline.viewSpanMs() / 600 + 1);
        }
        QCOMPARE(timeline.viewSpanMs(), CTimelineWidget::kMinSpanMs);
        QVERIFY(timeline.viewStartMs() > kStartMs);
        // Out around the right edge: the view would begin before the
        // recording, and stays inside it instead.
        sendWheel(timeline, QPointF(599, 3), -5);
        QCOMPARE(timeline.viewStartMs(), kStartMs);
        QVERIFY(timeline.viewSpanMs() < 600000);
        // Out again to the whole recording.
        sendWheel(timeline, QPointF(200.5, 3), -12);
        QCOMPARE(timeline.viewSpanMs(), qint64(600000));
        QCOMPARE(timeline.viewStartMs(), kStartMs);
    }

    void hoverShowsTheLocalTimeAndTheNearestKeyFrame() {
        CTimelineWidget timeline;
        timeline.resize(300, 6); // the demo's 30 s: 100 ms a pixel
        timeline.show();
        timeline.setRecording(kDemo);
        waitForTimeline(timeline);
        QVERIFY(timeline.model() != nullptr);
        QSignalSpy ready(&timeline, &CTimelineWidget::thumbnailReady);
        corvexa::testing::hover(timeline, QPoint(110, 3));
        QCOMPARE(timeline.hoverText(), QStringLiteral("2024-01-01 00:00:11"));
        QVERIFY(timeline.hoverTip()->isVisible());
        QVERIFY(ready.wait(10000));
        const auto key = timeline.model()->nearestKeyFrame(kStartMs + 11000);
        QVERIFY(key.has_value());
        QCOMPARE(ready.takeFirst().at(0).toLongLong(), qint64(key->offset));
        // The picture came from libavcodec: 640 x 352 scaled to 160 wide, not one flat colour.
        const QImage picture = timeline.hoverPicture();
        QCOMPARE(picture.size(), QSize(160, 88));
        QSet<QRgb> colours;
        for (int y = 0; y < picture.height(); y += 4)
            for (int x = 0; x < picture.width(); x += 4)
                colours.insert(picture.pixel(x, y));
        QVERIFY(colours.size() > 20);
        QVERIFY(timeline.hoverTip()->height() > picture.height());
        QVERIFY(timeline.hoverTip()->grab().save(screenshotPath("timeline_hover.png"), "PNG"));

        // Back at the same key frame, the cached picture shows at once.
        corvexa::testing::hover(timeline, QPoint(10, 3));
        corvexa::testing::hover(timeline, QPoint(112, 3));
        QCOMPARE(timeline.hoverPicture().size(), QSize(160, 88));
        QEvent leave(QEvent::Leave);
        QCoreApplication::sendEvent(&timeline, &leave);
        QVERIFY(!timeline.hoverTip()->isVisible());
        QVERIFY(timeline.hoverText().isEmpty());
    }

    // The bar lies under the slider's channel, inside the panel, in one and
    // four panels; the screenshots show it.
    void panelsShowTheirTimelineUnderTheSlider() {
        CDlgRecordPlayback window;
        window.show();
        window.openRecordings({kDemo, kDemo, kDemo, kDemo});
        const char* files[] = {"timeline_four_panels.png", "timeline_one_panel.png"};
        for (const int layout : {4, 1}) {
            window.setLayout(layout);
            const int shown = layout == 4 ? 4 : 1;
            for (int i = 0; i < shown; ++i) {
                CCorvexaCtl* panel = window.panel(i);
                CTimelineWidget* timeline = panel->timeline();
                waitForTimeline(*timeline);
                QVERIFY(timeline->model() != nullptr);
                const QRect bar = timeline->geometry();
                const QRect slider = panel->slider()->geometry();
                QVERIFY(bar.height() >= 3);
                QVERIFY(bar.top() > slider.bottom());
                QVERIFY(bar.bottom() <= panel->height() - 2);
                QCOMPARE(bar.left(), slider.left() + panel->slider()->channelRect().left);
                QVERIFY(bar.right() <= slider.right());
            }
            QVERIFY(window.grab().save(screenshotPath(files[layout == 4 ? 0 : 1]), "PNG"));
        }
        // The first panel's button row, three times as large, to see the bar.
        {
            CCorvexaCtl* panel = window.panel(0);
            const QRect row(0, panel->slider()->y() - 12, panel->width() / 2,
                            panel->height() - panel->slider()->y() + 12);
            const QImage bottom = panel->grab(row).toImage();
            QVERIFY(bottom.scaled(bottom.size() * 3, Qt::IgnoreAspectRatio, Qt::FastTransformation)
                        .save(screenshotPath("timeline_button_row.png"), "PNG"));
        }

        // A click goes to the frame at or before the time under the pointer
        // (the demo's frames are 40 ms apart); a panel not yet played pauses
        // there, and the bar's line follows the picture.
        CCorvexaCtl* panel = window.panel(0);
        CTimelineWidget* timeline = panel->timeline();
        for (const int x : {timeline->width() * 2 / 3, timeline->width() / 5}) {
            const qint64 wanted = timeline->timeAtX(x);
            QTest::mouseClick(timeline, Qt::LeftButton, {}, QPoint(x, 2));
            QTRY_VERIFY_WITH_TIMEOUT(
                timeline->playingTime() <= wanted && timeline->playingTime() > wanted - 40, 10000);
            const LastPicture shown = panel->lastPicture();
            QCOMPARE(qint64(shown.second) * 1000 + shown.milliseconds, timeline->playingTime());
            QCOMPARE(panel->playerState(), kPlayerPaused);
        }
        panel->Stop(); // unloads the recording, and its timeline
        QVERIFY(timeline->model() == nullptr);
        window.stopAllPanels();
    }
};

QTEST_MAIN(TimelineWidgetTest)
#include "timeline_widget_test.moc"
