// CProSliderCtrl: the fill geometry against the fill extent, the painted
// colours of background, channel fill and thumb, and the nested boxes.
#include "player/ui/position_slider.h"

#include <QImage>
#include <QPainter>
#include <QTest>

using namespace corvexa;

namespace {

QColor lightened(QColor c, int times) {
    auto step = [times](int v) {
        for (int k = 0; k < times; ++k)
            v = v <= 245 ? v + 10 : v;
        return v;
    };
    return QColor(step(c.red()), step(c.green()), step(c.blue()));
}

} // namespace

class ProSliderCtrlTest final : public QObject {
    Q_OBJECT

private:
    // The slider as a panel sets it up.
    void setUpLikeAPanel(CProSliderCtrl& slider) {
        slider.setRange(0, 100);
        slider.setRangeMaximum(100);
        slider.setBackgroundFill(true);
        slider.setBackgroundColour(QColor(32, 32, 32));
        slider.setThumbColour(QColor(255, 255, 0));
        slider.setFillColour(QColor(0, 128, 0));
        slider.resize(300, 18);
    }

private slots:
    void fillFollowsTheExtent_data() {
        QTest::addColumn<int>("extent");
        QTest::addColumn<int>("rangeMaximum");
        QTest::newRow("nothing") << 0 << 100;
        QTest::newRow("half") << 50 << 100;
        QTest::newRow("all") << 100 << 100;
        QTest::newRow("no range") << 70 << 0;
    }

    void fillFollowsTheExtent() {
        QFETCH(int, extent);
        QFETCH(int, rangeMaximum);
        CProSliderCtrl slider;
        setUpLikeAPanel(slider);
        slider.setRangeMaximum(rangeMaximum);
        slider.SetFillExtent(extent);
        const EdgeRect channel = slider.channelRect();
        // The sunken edge (2 pixels) sits around the channel grown by 5 at top and bottom.
        const int insideWidth = channel.width() - 4;
        const EdgeRect fill = slider.fillRect();
        QCOMPARE(fill.left, 9);
        QCOMPARE(fill.right, rangeMaximum ? 9 + insideWidth * extent / rangeMaximum : 9);
        QCOMPARE(fill.top, channel.top - 5 + 2 + 1);
        QCOMPARE(fill.bottom, channel.bottom + 5 - 2 - 1);
    }

    void paintsTheFillOnlyWhereTheExtentReaches() {
        CProSliderCtrl slider;
        setUpLikeAPanel(slider);
        slider.setValue(50); // thumb in the middle, away from the sample points
        const int sampleX = 20;

        slider.SetFillExtent(0);
        const EdgeRect fill = slider.fillRect();
        const int sampleY = (fill.top + fill.bottom) / 2;
        QImage empty = slider.grab().toImage();
        QVERIFY(empty.pixelColor(sampleX, sampleY).green() != 128);

        QCOMPARE(slider.SetFillExtent(100), 0);
        QImage full = slider.grab().toImage();
        // The fill's outer ring has the fill colour; inside it lightens by 20, then by 10 a row.
        QCOMPARE(full.pixelColor(sampleX, fill.top), QColor(0, 128, 0));
        QCOMPARE(full.pixelColor(sampleX, fill.top + 1), QColor(20, 148, 20));
        const EdgeRect fullFill = slider.fillRect();
        QVERIFY(fullFill.right > fill.right + 200);
        QCOMPARE(full.pixelColor(fullFill.right - 1, sampleY), QColor(0, 128, 0));
        QVERIFY(full.pixelColor(fullFill.right, sampleY).green() != 128);
    }

    void backgroundAndThumbColours() {
        CProSliderCtrl slider;
        setUpLikeAPanel(slider);
        slider.setValue(0);
        const QImage image = slider.grab().toImage();
        // The background: outer ring in its colour, one pixel in lighter by the step of 5.
        // Its right edge lies one pixel beyond the control, so the last column is inner.
        const int right = image.width() - 1;
        QCOMPARE(image.pixelColor(right, 0), QColor(32, 32, 32));
        QCOMPARE(image.pixelColor(right, 1), QColor(37, 37, 37));
        QCOMPARE(image.pixelColor(right, image.height() - 1), QColor(32, 32, 32));
        // The thumb: its corner in the thumb colour, which cannot lighten past 255.
        const EdgeRect thumb = slider.thumbRect();
        QCOMPARE(image.pixelColor(thumb.left, thumb.top), QColor(255, 255, 0));
        QCOMPARE(image.pixelColor(thumb.left + 1, thumb.top + 1), QColor(255, 255, 10));
    }

    void bandedBoxLightensTowardsTheMiddle() {
        // Mode 1 shrinks on every side once; later bands shrink only at top and bottom.
        QImage image(20, 12, QImage::Format_RGB32);
        image.fill(Qt::black);
        {
            QPainter painter(&image);
            drawBandedBox(painter, QColor(100, 240, 250), 1, EdgeRect{2, 1, 18, 11});
        }
        const QColor base(100, 240, 250);
        QCOMPARE(image.pixelColor(2, 1), base); // outer band
        QCOMPARE(image.pixelColor(2, 5), base); // left column stays outer
        QCOMPARE(image.pixelColor(3, 2), lightened(base, 1));
        QCOMPARE(image.pixelColor(3, 5), lightened(base, 4)); // middle row of the stack
        QCOMPARE(image.pixelColor(1, 5), QColor(Qt::black));  // nothing outside
    }

    void releaseAfterAPressReportsTheCapture() {
        CProSliderCtrl slider;
        setUpLikeAPanel(slider);
        int released = 0;
        connect(&slider, &CProSliderCtrl::releasedCapture, this, [&] { ++released; });
        QTest::mousePress(&slider, Qt::LeftButton, {}, QPoint(150, 9));
        QTest::mouseRelease(&slider, Qt::LeftButton, {}, QPoint(150, 9));
        QCOMPARE(released, 1);
        QTest::keyClick(&slider, Qt::Key_Right);
        QCOMPARE(released, 1);
    }
};

QTEST_MAIN(ProSliderCtrlTest)
#include "position_slider_test.moc"
