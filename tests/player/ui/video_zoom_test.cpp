// Zoom and pan of CVideoScreenSimple: the wheel keeps the picture point under
// the pointer where it was (read back from the drawn pixels of a picture whose
// colours encode their own coordinates), the zoom stays within 1x to 16x, a
// drag moves a zoomed picture without uncovering the area, and on the real
// window with the demo recording `z`, `0` and the wheel work while paused
// while a snapshot still saves the whole picture.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QFile>
#include <QTest>
#include <QWheelEvent>

#include <cmath>

using namespace corvexa;
using corvexa::testing::MessageRecorder;
using corvexa::testing::ScratchCurrentDir;

namespace {

const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

// Red is the column, green twice the row: a pixel's colour says where it came from.
QImage coordinatePicture() {
    QImage picture(256, 128, QImage::Format_BGR888);
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            picture.setPixelColor(x, y, QColor(x, 2 * y, 0));
    return picture;
}

// The picture point whose colour is drawn at a widget point.
QPointF drawnPicturePoint(CVideoScreenSimple& screen, QPoint at) {
    const QColor colour = screen.grab().toImage().pixelColor(at);
    return QPointF(colour.red(), colour.green() / 2.0);
}

void wheel(QWidget* widget, QPointF at, int notches) {
    QWheelEvent event(at, widget->mapToGlobal(at), QPoint(), QPoint(0, 120 * notches), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(widget, &event);
}

} // namespace

class VideoZoomTest final : public QObject {
    Q_OBJECT

private slots:
    void zoomKeepsThePicturePointUnderThePointer_data() {
        QTest::addColumn<QSize>("area");
        QTest::addColumn<QPoint>("pointer");
        QTest::addColumn<QList<int>>("notches");
        QTest::addColumn<double>("zoom");
        const double step = CVideoScreenSimple::kZoomPerNotch;
        QTest::newRow("same shape, centre")
            << QSize(512, 256) << QPoint(256, 128) << QList<int>{3} << std::pow(step, 3);
        QTest::newRow("same shape, near a corner")
            << QSize(512, 256) << QPoint(40, 30) << QList<int>{2, 3} << std::pow(step, 5);
        QTest::newRow("bars above and below")
            << QSize(512, 400) << QPoint(300, 200) << QList<int>{2} << std::pow(step, 2);
        QTest::newRow("in, out part way")
            << QSize(512, 256) << QPoint(300, 100) << QList<int>{6, -2} << std::pow(step, 4);
        QTest::newRow("held at 16x") << QSize(512, 256) << QPoint(100, 200) << QList<int>{20, 5}
                                     << CVideoScreenSimple::kMaxZoom;
    }

    void zoomKeepsThePicturePointUnderThePointer() {
        QFETCH(QSize, area);
        QFETCH(QPoint, pointer);
        QFETCH(QList<int>, notches);
        QFETCH(double, zoom);
        CVideoScreenSimple screen;
        screen.resize(area);
        screen.DrawPicture(coordinatePicture());
        const QPointF drawnBefore = drawnPicturePoint(screen, pointer);
        const QPointF mappedBefore = screen.mapToPicture(pointer);
        for (int n : notches)
            wheel(&screen, pointer, n);
        QVERIFY(qAbs(screen.zoom() - zoom) < 1e-9);
        const QPointF drawnAfter = drawnPicturePoint(screen, pointer);
        const QPointF mappedAfter = screen.mapToPicture(pointer);
        // Within a picture pixel on screen (smooth scaling blends neighbours),
        // within a thousandth of one in the arithmetic.
        QVERIFY2(qAbs(drawnAfter.x() - drawnBefore.x()) <= 1.0 &&
                     qAbs(drawnAfter.y() - drawnBefore.y()) <= 1.0,
                 qPrintable(QStringLiteral("drawn (%1, %2) then (%3, %4)")
                                .arg(drawnBefore.x())
                                .arg(drawnBefore.y())
                                .arg(drawnAfter.x())
                                .arg(drawnAfter.y())));
        QVERIFY(qAbs(mappedAfter.x() - mappedBefore.x()) < 1e-3);
        QVERIFY(qAbs(mappedAfter.y() - mappedBefore.y()) < 1e-3);
        QCOMPARE(screen.pictureRect().width(), 512 * zoom);
    }

    void zoomOutStopsAtTheWholePicture() {
        CVideoScreenSimple screen;
        screen.resize(512, 300);
        screen.DrawPicture(coordinatePicture());
        const QRectF whole = screen.pictureRect();
        wheel(&screen, QPointF(10, 10), 3);
        wheel(&screen, QPointF(500, 290), -10);
        QCOMPARE(screen.zoom(), 1.0);
        QCOMPARE(screen.pictureRect(), whole);
        // Without a picture the wheel changes nothing.
        screen.ShowBlank();
        wheel(&screen, QPointF(10, 10), 3);
        QCOMPARE(screen.zoom(), 1.0);
    }

    void dragMovesAZoomedPictureWithoutUncoveringTheArea() {
        CVideoScreenSimple screen;
        screen.resize(512, 256);
        screen.show();
        screen.DrawPicture(coordinatePicture());
        // At 1x a drag moves nothing.
        QTest::mousePress(&screen, Qt::LeftButton, {}, QPoint(100, 100));
        QTest::mouseMove(&screen, QPoint(300, 200));
        QTest::mouseRelease(&screen, Qt::LeftButton, {}, QPoint(300, 200));
        QCOMPARE(screen.pictureRect(), QRectF(0, 0, 512, 256));

        wheel(&screen, QPointF(256, 128), 6); // about 3.8x around the centre
        const QPointF grabbed = screen.mapToPicture(QPointF(200, 100));
        QTest::mousePress(&screen, Qt::LeftButton, {}, QPoint(200, 100));
        QTest::mouseMove(&screen, QPoint(230, 90));
        QCOMPARE(screen.cursor().shape(), Qt::ClosedHandCursor);
        // The grabbed point follows the pointer.
        const QPointF held = screen.mapToPicture(QPointF(230, 90));
        QVERIFY(qAbs(held.x() - grabbed.x()) < 1e-3 && qAbs(held.y() - grabbed.y()) < 1e-3);
        // Far beyond the edge: the picture's corner stops at the area's.
        QTest::mouseMove(&screen, QPoint(5000, 5000));
        QCOMPARE(screen.pictureRect().topLeft(), QPointF(0, 0));
        QTest::mouseMove(&screen, QPoint(-5000, -5000));
        QTest::mouseRelease(&screen, Qt::LeftButton, {}, QPoint(-5000, -5000));
        QCOMPARE(screen.pictureRect().bottomRight(), QPointF(512, 256));
        QCOMPARE(screen.cursor().shape(), Qt::OpenHandCursor);

        // A picture of another size starts whole again; one of the same size keeps the view.
        const QRectF view = screen.pictureRect();
        screen.DrawPicture(coordinatePicture());
        QCOMPARE(screen.pictureRect(), view);
        screen.DrawPicture(coordinatePicture().scaled(128, 64));
        QCOMPARE(screen.zoom(), 1.0);
    }

    void zoomOnThePausedDemoAndAWholeSnapshot() {
        QVERIFY(QFile::exists(kDemo));
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        CDlgRecordPlayback window;
        window.resize(800, 601);
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.openRecordings({kDemo});
        CCorvexaCtl* panel = window.panel(0);
        CVideoScreenSimple* screen = panel->videoScreen();
        panel->Play();
        QTRY_VERIFY_WITH_TIMEOUT(screen->hasPicture(), 20000);
        panel->Pause();
        const QImage whole = screen->grab().toImage();
        const QRectF wholeRect = screen->pictureRect();

        wheel(screen, QPointF(screen->width() / 3.0, screen->height() / 3.0), 8);
        QVERIFY(screen->zoom() > 5.0);
        QVERIFY(screen->grab().toImage() != whole);

        QTest::keyClick(&window, Qt::Key_Z);
        QCOMPARE(screen->pictureRect().size(), QSizeF(screen->picture().size()));
        QTest::keyClick(&window, Qt::Key_S);
        QCOMPARE(scratch.files().size(), 1);
        const QImage saved(QDir(scratch.path()).filePath(scratch.files().first()));
        QCOMPARE(saved.size(), screen->picture().size());
        QCOMPARE(saved.size(), QSize(640, 352));
        QVERIFY(messages.shown.empty());

        QTest::keyClick(&window, Qt::Key_0);
        QCOMPARE(screen->zoom(), 1.0);
        QCOMPARE(screen->pictureRect(), wholeRect);
        window.stopAllPanels();
    }
};

QTEST_MAIN(VideoZoomTest)
#include "video_zoom_test.moc"
