// CVideoScreenSimple: where a picture is drawn in the pane, what the pane
// shows with and without a picture, that the screen after pictures painted
// only where they changed is what a whole repaint gives, and double-clicks
// reaching the panel.
#include "player/video/video_window.h"

#include <QMouseEvent>
#include <QScreen>
#include <QTest>

#include <cstring>

using namespace corvexa;

namespace {

// Receives forwarded double-clicks.
class ClickTarget final : public QWidget {
public:
    QPoint lastPoint{-1, -1};
    int count = 0;

protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override {
        lastPoint = event->position().toPoint();
        ++count;
    }
};

QImage solidPicture(int w, int h, QColor colour) {
    QImage image(w, h, QImage::Format_BGR888);
    image.fill(colour);
    return image;
}

} // namespace

class VideoScreenSimpleTest final : public QObject {
    Q_OBJECT

private slots:
    void fitPicture_data() {
        QTest::addColumn<QSize>("picture");
        QTest::addColumn<QSize>("pane");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("wider picture")
            << QSize(640, 352) << QSize(400, 300) << QRect(0, 40, 400, 220);
        QTest::newRow("wider pane")
            << QSize(640, 352) << QSize(800, 300) << QRect(127, 0, 545, 300);
        QTest::newRow("same aspect fills")
            << QSize(320, 240) << QSize(640, 480) << QRect(0, 0, 640, 480);
        QTest::newRow("odd margins round down")
            << QSize(100, 100) << QSize(301, 100) << QRect(100, 0, 100, 100);
        QTest::newRow("empty pane") << QSize(640, 352) << QSize(0, 300) << QRect();
        QTest::newRow("empty picture") << QSize(0, 352) << QSize(400, 300) << QRect();
    }

    void fitPicture() {
        QFETCH(QSize, picture);
        QFETCH(QSize, pane);
        QFETCH(QRect, expected);
        QCOMPARE(CVideoScreenSimple::fitPicture(picture.width(), picture.height(), pane.width(),
                                                pane.height()),
                 expected);
    }

    void drawsThePictureCentredOnGray() {
        CVideoScreenSimple screen;
        screen.resize(400, 300);
        screen.AttachScreen(nullptr);
        QCOMPARE(screen.paneRect(), QRect(0, 0, 400, 300));

        QImage blank = screen.grab().toImage();
        QCOMPARE(blank.pixelColor(200, 150), QColor(128, 128, 128));
        QCOMPARE(blank.pixelColor(0, 0), QColor(0x33, 0x33, 0x66));

        screen.DrawPicture(solidPicture(640, 352, QColor(200, 30, 60)));
        const QImage shown = screen.grab().toImage();
        QCOMPARE(shown.pixelColor(200, 150), QColor(200, 30, 60));
        QCOMPARE(shown.pixelColor(200, 40), QColor(200, 30, 60));    // first row of the picture
        QCOMPARE(shown.pixelColor(200, 259), QColor(200, 30, 60));   // last row
        QCOMPARE(shown.pixelColor(200, 39), QColor(128, 128, 128));  // gray above
        QCOMPARE(shown.pixelColor(200, 260), QColor(128, 128, 128)); // and below

        screen.ShowBlank();
        QVERIFY(!screen.hasPicture());
        QCOMPARE(screen.grab().toImage().pixelColor(200, 150), QColor(128, 128, 128));
    }

    // Pictures of one size in turn repaint only their rectangle (and the
    // date-time box): what reaches the screen (the offscreen platform's
    // backing store) must still be what painting the whole pane gives, with
    // every overlay, and with texts that grow, shrink or go.
    void partialRepaintsMatchAWholeRepaint_data() {
        QTest::addColumn<bool>("highlighted");
        QTest::addColumn<bool>("noRecording");
        QTest::addColumn<bool>("motion");
        QTest::addColumn<QString>("topLeft");
        QTest::newRow("plain") << false << false << false << QString();
        QTest::newRow("selected, dimmed") << true << true << false << QString();
        QTest::newRow("motion outline, speed text") << false << false << true << QString("x4");
    }

    void partialRepaintsMatchAWholeRepaint() {
        QFETCH(bool, highlighted);
        QFETCH(bool, noRecording);
        QFETCH(bool, motion);
        QFETCH(QString, topLeft);
        CVideoScreenSimple screen;
        screen.resize(401, 300);
        screen.AttachScreen(nullptr);
        screen.setHighlighted(highlighted);
        screen.setNoRecording(noRecording);
        screen.setMotionAreasShown(motion);
        screen.show();
        QVERIFY(QTest::qWaitForWindowExposed(&screen));
        const QSize pictureSize(640, 352);
        // 40 x 22 macroblocks; a block of them moves with each picture.
        const auto motionAreas = [](int turn) {
            std::vector<uint8_t> areas(40 * 22, 0);
            for (int row = 5; row < 9; ++row)
                std::memset(areas.data() + row * 40 + 3 * turn, 1, 6);
            return areas;
        };
        const QStringList times = {"2024-01-01 00:00:01.520", "2024-01-01 00:00:01.560",
                                   "2024-01-01 00:00:01.6", "", "2024-01-01 00:00:02.000"};
        for (int turn = 0; turn < times.size(); ++turn) {
            const QSize scaled = screen.scaledSize(pictureSize);
            QVERIFY(!scaled.isEmpty());
            QImage& buffer = screen.scaledPictureBuffer(scaled);
            // A gradient that differs from picture to picture.
            for (int y = 0; y < buffer.height(); ++y)
                for (int x = 0; x < buffer.width(); ++x)
                    buffer.setPixel(x, y, qRgb((x + 40 * turn) & 255, y & 255, 90 * turn & 255));
            screen.DrawScaledPicture(
                pictureSize, [](QImage& full) { full.fill(Qt::black); }, motionAreas(turn));
            screen.setOverlayTexts(times[turn], turn == 2 ? QString() : topLeft);
            QTest::qWait(30);
        }
        // Then texts change with no new picture (paused, the speed changed).
        screen.setOverlayTexts(times[0], QStringLiteral("x1/2 -00:00:05"));
        QTest::qWait(30);
        screen.setOverlayTexts(times[1], topLeft);
        QTest::qWait(30);
        const QImage onScreen = screen.screen()
                                    ->grabWindow(screen.winId())
                                    .toImage()
                                    .convertToFormat(QImage::Format_RGB32);
        const QImage whole = screen.grab().toImage().convertToFormat(QImage::Format_RGB32);
        QCOMPARE(onScreen.size(), whole.size());
        QVERIFY(onScreen == whole);
    }

    void doubleClickReachesThePanelAtTheSamePoint() {
        QWidget panel;
        ClickTarget target;
        CVideoScreenSimple screen(&panel);
        screen.setGeometry(5, 7, 200, 100);
        QTest::mouseDClick(&screen, Qt::LeftButton, {}, QPoint(30, 40));
        QCOMPARE(target.count, 0); // not attached yet: nobody hears it

        screen.AttachScreen(&target);
        QTest::mouseDClick(&screen, Qt::LeftButton, {}, QPoint(30, 40));
        QCOMPARE(target.count, 1);
        QCOMPARE(target.lastPoint, QPoint(30, 40));
    }
};

QTEST_MAIN(VideoScreenSimpleTest)
#include "video_window_test.moc"
