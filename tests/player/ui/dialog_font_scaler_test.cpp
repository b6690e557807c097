// CDialogFontScaler: template rectangles in pixels from the template font's
// base units at a fixed dots per inch, the walk that matches controls in
// template order, and Detach restoring the fonts.
#include "player/ui/dialog_font_scaler.h"

#include <QFontDatabase>
#include <QTest>

using namespace corvexa;

namespace {

QWidget* child(QWidget* parent, int id) {
    auto* widget = new QWidget(parent);
    setControlId(widget, id);
    return widget;
}

int toX(int units, int bx) {
    return int(units * bx * 0.25 + 0.5);
}
int toY(int units, int by) {
    return int(units * by * 0.125 + 0.5);
}

} // namespace

class DialogFontScalerTest final : public QObject {
    Q_OBJECT

private slots:
    void laysTheMainWindowOutFromItsTemplate() {
        QWidget window;
        QWidget* marker = child(&window, kIdVideoScreen);
        QWidget* single = child(&window, kIdSingleLayout);
        QWidget* quad = child(&window, kIdQuadLayout);
        CDialogFontScaler scaler;
        scaler.Attach(&window, mainWindowTemplate(), 96.0);

        const int bx = scaler.baseUnitX();
        const int by = scaler.baseUnitY();
        // 8 points at 96 dots per inch: an 11-pixel font, a few pixels per base unit.
        QCOMPARE(window.font().pixelSize(), 11);
        QVERIFY(bx >= 4 && bx <= 8);
        QVERIFY(by >= 10 && by <= 16);
        QCOMPARE(window.size(), QSize(toX(547, bx), toY(390, by)));
        QCOMPARE(marker->geometry(), QRect(0, toY(26, by), toX(545, bx), toY(358, by)));
        QCOMPARE(single->geometry(), QRect(0, toY(1, by), toX(34, bx), toY(23, by)));
        QCOMPARE(quad->geometry(), QRect(toX(43, bx), toY(1, by), toX(34, bx), toY(23, by)));
        QCOMPARE(single->font(), window.font());
    }

    void baseUnitsComeFromTheRenderedFont() {
        QWidget window;
        CDialogFontScaler scaler;
        scaler.Attach(&window, panelTemplate(), 96.0);
        const QFontMetrics metrics(window.font());
        const int extent = metrics.horizontalAdvance(
            QStringLiteral("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"));
        QCOMPARE(scaler.baseUnitX(), (extent / 26 + 1) / 2);
        QCOMPARE(scaler.baseUnitY(), metrics.height());
        // A face that is not installed is replaced by a real one.
        QVERIFY(QFontDatabase::families().contains(CDialogFontScaler::familyFor("MS Shell Dlg")));
    }

    void dotsPerInchIsTheCallersNotTheScreens() {
        QWidget a;
        QWidget b;
        CDialogFontScaler at96;
        CDialogFontScaler at144;
        at96.Attach(&a, snapshotStatusTemplate(), 96.0);
        at144.Attach(&b, snapshotStatusTemplate(), 144.0);
        QCOMPARE(a.font().pixelSize(), 11);
        QCOMPARE(b.font().pixelSize(), 16);
        QVERIFY(b.width() > a.width());
    }

    void walkEndsAtTheFirstItemWithoutAControl() {
        // 1017 comes before 1618 in stacking order: after 1618 matches, the
        // search for 1017 starts behind it, finds nothing and ends the pass.
        QWidget window;
        QWidget* single = child(&window, kIdSingleLayout);
        QWidget* marker = child(&window, kIdVideoScreen);
        QWidget* quad = child(&window, kIdQuadLayout);
        const QRect untouched(3, 3, 7, 7);
        single->setGeometry(untouched);
        quad->setGeometry(untouched);
        CDialogFontScaler scaler;
        scaler.Attach(&window, mainWindowTemplate(), 96.0);
        QCOMPARE(marker->geometry(), scaler.toPixels(mainWindowTemplate().items[0]));
        QCOMPARE(single->geometry(), untouched);
        QCOMPARE(quad->geometry(), untouched);
    }

    void detachRestoresTheFonts() {
        QWidget window;
        QFont original(QStringLiteral("DejaVu Sans"));
        original.setPixelSize(23);
        window.setFont(original);
        QWidget* marker = child(&window, kIdStatusText);
        CDialogFontScaler scaler;
        scaler.Attach(&window, snapshotStatusTemplate(), 96.0);
        QCOMPARE(marker->font().pixelSize(), 11);
        scaler.Detach();
        QCOMPARE(window.font().pixelSize(), 23);
        QCOMPARE(marker->font().pixelSize(), 23);
    }
};

QTEST_MAIN(DialogFontScalerTest)
#include "dialog_font_scaler_test.moc"
