// The camera's motion areas on the real window: a camera record stream
// recording written by msdmux with motion records in one second, gone to
// exactly through the panel's session; the video window holds the areas of
// the picture it shows (none for a second without motion records, none for
// another codec), and m outlines them over the picture in every panel,
// following zoom (the pixels of the grabbed window are read).
#include "player/panel/recorded_time.h"
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"
#include "tests/tools/tool_runner.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <cstdlib>
#include <vector>

using namespace corvexa;

namespace {
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
constexpr int64_t kStartMs = int64_t(1704067200) * 1000; // msdmux's default start
constexpr int kMotionSecond = 2;

QString recorded(int64_t ms) {
    return QString::fromStdString(formatRecordedTime(ms));
}

// Goes exactly to recordedMs (a frame's time) and waits until it is on screen.
bool showFrame(CCorvexaCtl* panel, int64_t recordedMs) {
    panel->session().GoToTime(recordedMs);
    return QTest::qWaitFor(
        [&] { return panel->videoScreen()->topRightText() == recorded(recordedMs); }, 20000);
}

bool isMotionColour(const QImage& image, QPointF at) {
    const QPoint p(static_cast<int>(at.x()), static_cast<int>(at.y()));
    return image.pixel(p) == CVideoScreenSimple::kMotionColour;
}

// The widget point in the middle of the top edge of a macroblock of the
// region whose upper neighbour lies outside it (so the outline runs there),
// and the middle of a macroblock far from every area.
struct Probe {
    QPointF edge;
    QPointF outside;
};

Probe probe(const CVideoScreenSimple& video) {
    const QRegion region = video.motionRegion();
    const QRectF drawn = video.pictureRect();
    const double s = drawn.width() / video.picture().width();
    Probe result;
    for (const QRect& r : region) {
        for (int y = r.top(); y < r.bottom(); y += 16) {
            for (int x = r.left(); x < r.right(); x += 16) {
                const QPointF edge = drawn.topLeft() + QPointF(x + 8, y) * s;
                // Below the texts at the top, and on screen.
                if (y >= 16 && !region.contains(QPoint(x + 8, y - 8)) && result.edge.isNull() &&
                    edge.y() > 40 && QRectF(video.rect()).adjusted(4, 4, -4, -4).contains(edge))
                    result.edge = edge;
            }
        }
    }
    const QRect grown = region.boundingRect().adjusted(-32, -32, 32, 32);
    for (int y = 8; y < video.picture().height() && result.outside.isNull(); y += 16)
        for (int x = 8; x < video.picture().width() && result.outside.isNull(); x += 16)
            if (!grown.contains(QPoint(x, y)))
                result.outside = drawn.topLeft() + QPointF(x, y) * s;
    return result;
}
// The mean absolute difference of each 16 x 16 macroblock between the
// panel's picture now and before (full-size copies from its session).
std::vector<double> macroblockChange(const std::vector<uint8_t>& before,
                                     const std::vector<uint8_t>& now, int width, int height) {
    const int columns = (width + 15) / 16, rows = (height + 15) / 16;
    std::vector<double> change(size_t(columns) * rows);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width * 3; ++x) {
            const size_t at = size_t(y) * width * 3 + x;
            change[size_t(y / 16) * columns + x / 48] += std::abs(now[at] - before[at]);
        }
    for (double& c : change)
        c /= 16.0 * 16.0 * 3.0;
    return change;
}

std::vector<uint8_t> latestPicture(CCorvexaCtl* panel, int& width, int& height) {
    const LastPicture last = panel->session().lastPicture();
    width = last.width;
    height = last.height;
    std::vector<uint8_t> bgr(size_t(width) * height * 3);
    if (!panel->session().copyLatestPicture(bgr.data(), size_t(width) * 3, width, height))
        bgr.clear();
    return bgr;
}
} // namespace

class MotionAreasTest final : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording"); }

    void areasTravelWithTheirPicturesAndMOutlinesThem() {
        testing_tools::ScratchDir dir("motion-areas");
        const std::string motion = dir.file("motion.msd");
        QCOMPARE(
            testing_tools::runProgram(MSDMUX_PATH, {"--synthetic", "--talvik", "--motion",
                                                    std::to_string(kMotionSecond), "--duration",
                                                    "4", "-o", motion, "--quiet"})
                .status,
            0);
        CDlgRecordPlayback window;
        window.resize(900, 700);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({QString::fromStdString(motion), kDemo});
        CCorvexaCtl* panel = window.panel(0);
        CVideoScreenSimple* video = panel->videoScreen();

        const int64_t motionFrame = kStartMs + kMotionSecond * 1000 + 480;
        const int64_t stillFrame = kStartMs + (kMotionSecond - 1) * 1000 + 480;
        int width = 0, height = 0;
        QVERIFY(showFrame(panel, motionFrame - 40));
        const std::vector<uint8_t> before = latestPicture(panel, width, height);
        QVERIFY(showFrame(panel, motionFrame));
        const std::vector<uint8_t> now = latestPicture(panel, width, height);
        QCOMPARE(now.size(), before.size());
        const QRegion areas = video->motionRegion();
        QVERIFY(!areas.isEmpty());
        QVERIFY(QRect(0, 0, width, height).contains(areas.boundingRect()));
        // The areas are the macroblocks the gliding squares changed (msdmux
        // marks a mean luma change above 12), not the still background.
        const std::vector<double> change = macroblockChange(before, now, width, height);
        const int columns = (width + 15) / 16;
        int marked = 0;
        const auto inArea = [&](int column, int row) {
            return areas.contains(QPoint(column * 16 + 8, row * 16 + 8));
        };
        int changed = 0, changedMarked = 0;
        for (size_t mb = 0; mb < change.size(); ++mb) {
            const int column = int(mb % columns), row = int(mb / columns);
            const QString where = QStringLiteral("macroblock %1").arg(mb);
            if (change[mb] > 24.0) {
                ++changed;
                changedMarked += inArea(column, row) ? 1 : 0;
            }
            if (inArea(column, row)) {
                ++marked;
                QVERIFY2(change[mb] > 3.0, qPrintable(where));
                continue;
            }
            bool beside = false;
            for (int dy = -2; dy <= 2; ++dy)
                for (int dx = -2; dx <= 2; ++dx)
                    beside = beside || inArea(column + dx, row + dy);
            // Two macroblocks away from the areas the picture stood still.
            if (!beside)
                QVERIFY2(change[mb] < 8.0, qPrintable(where));
        }
        // The encoder's own measure (the source's luma) differs a little
        // from this one (decoded colour pictures).
        QVERIFY(changedMarked * 5 >= changed * 4);
        QVERIFY(marked > 4);
        QVERIFY(marked < int(change.size()) / 2);

        // A second without motion records: none, and a step into the motion
        // second and back shows each picture's own (the back step comes from
        // the engine's picture cache).
        QVERIFY(showFrame(panel, kStartMs + kMotionSecond * 1000 - 40));
        QVERIFY(video->motionRegion().isEmpty());
        QTest::keyClick(&window, Qt::Key_Period);
        QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(), recorded(kStartMs + kMotionSecond * 1000),
                                  20000);
        QVERIFY(!video->motionRegion().isEmpty());
        QTest::keyClick(&window, Qt::Key_Comma);
        QTRY_COMPARE_WITH_TIMEOUT(video->topRightText(),
                                  recorded(kStartMs + kMotionSecond * 1000 - 40), 20000);
        QVERIFY(video->motionRegion().isEmpty());
        QVERIFY(showFrame(panel, stillFrame));
        QVERIFY(video->motionRegion().isEmpty());
        QVERIFY(showFrame(panel, motionFrame));
        QCOMPARE(video->motionRegion(), areas); // the same picture, the same areas

        // Another codec's pictures have none.
        CCorvexaCtl* demo = window.panel(1);
        QVERIFY(showFrame(demo, int64_t(1704067200) * 1000 + 2480));
        QVERIFY(demo->videoScreen()->motionRegion().isEmpty());

        // Off at first; m outlines them on every panel, m again takes them off.
        QVERIFY(!video->motionAreasShown());
        const Probe at = probe(*video);
        QVERIFY(!at.edge.isNull());
        QVERIFY(!at.outside.isNull());
        const QImage plain = video->grab().toImage();
        QVERIFY(!isMotionColour(plain, at.edge));
        QTest::keyClick(&window, Qt::Key_M);
        QVERIFY(video->motionAreasShown());
        QVERIFY(demo->videoScreen()->motionAreasShown());
        const QImage outlined = video->grab().toImage();
        QVERIFY(isMotionColour(outlined, at.edge));
        QVERIFY(!isMotionColour(outlined, at.outside));
        QCOMPARE(outlined.pixel(at.outside.toPoint()), plain.pixel(at.outside.toPoint()));

        const QDir shots(QStringLiteral(CORVEXA_BINARY_DIR "/screenshots"));
        QDir().mkpath(shots.path());
        QVERIFY(window.grab().save(shots.filePath(QStringLiteral("motion_areas.png")), "PNG"));

        // Zoomed: the outline stays on the macroblock edges of the zoomed picture.
        video->zoomAt(at.edge, 2.0);
        const Probe zoomed = probe(*video);
        QVERIFY(!zoomed.edge.isNull());
        QVERIFY(QRectF(video->rect()).contains(zoomed.edge));
        QVERIFY(isMotionColour(video->grab().toImage(), zoomed.edge));
        video->resetZoom();

        // Without motion areas nothing is drawn.
        QVERIFY(showFrame(panel, stillFrame));
        QVERIFY(!isMotionColour(video->grab().toImage(), at.edge));

        QTest::keyClick(&window, Qt::Key_M);
        QVERIFY(!video->motionAreasShown());
        QVERIFY(!demo->videoScreen()->motionAreasShown());
        QVERIFY(showFrame(panel, motionFrame));
        QCOMPARE(video->grab().toImage(), plain);
        window.stopAllPanels();
    }
};

QTEST_MAIN(MotionAreasTest)
#include "motion_areas_test.moc"
