// CDlgSnapshotStatus: shown at its point with its text; while shown, new
// requests change neither; the hide timer hides it and the next request shows
// its own text at its own point.
#include "player/ui/snapshot_popup.h"

#include <QLabel>
#include <QTest>

using namespace corvexa;

class DlgSnapshotStatusTest final : public QObject {
    Q_OBJECT

private slots:
    void showsAndKeepsItsFirstTextUntilHidden() {
        CDlgSnapshotStatus popup;
        QVERIFY(!popup.isVisible());
        QVERIFY(!popup.parentWidget()); // no owner: it stays where it was put

        popup.ShowStatus(QStringLiteral("a.jpg 保存"), 200, 150);
        QVERIFY(popup.isVisible());
        QVERIFY(popup.isShown());
        QCOMPARE(popup.pos(), QPoint(200, 150));
        QCOMPARE(popup.visibleText(), QStringLiteral("a.jpg 保存"));
        QVERIFY(popup.hideTimer().isActive());
        QCOMPARE(popup.hideTimer().interval(), 2000);

        popup.ShowStatus(QStringLiteral("b.jpg 保存"), 10, 20);
        QCOMPARE(popup.pos(), QPoint(200, 150));
        QCOMPARE(popup.visibleText(), QStringLiteral("a.jpg 保存"));
        QCOMPARE(popup.storedText(), QStringLiteral("b.jpg 保存"));

        popup.onHideTimer();
        QVERIFY(!popup.isVisible());
        QVERIFY(!popup.isShown());
        QVERIFY(!popup.hideTimer().isActive());

        popup.ShowStatus(QStringLiteral("c.jpg 保存"), 10, 20);
        QCOMPARE(popup.pos(), QPoint(10, 20));
        QCOMPARE(popup.visibleText(), QStringLiteral("c.jpg 保存"));
    }

    void recordedTimeGoesUnderTheStatusOfItsOwnShowing() {
        CDlgSnapshotStatus popup;
        popup.ShowStatus(QStringLiteral("a.jpg 保存"), 0, 0, QStringLiteral("/pictures"));
        const QSize twoLines = popup.size();
        popup.ShowRecordedTime(QStringLiteral("2024-01-01 08:00:11.960"));
        QCOMPARE(popup.visibleText(),
                 QStringLiteral("a.jpg 保存\n2024-01-01 08:00:11.960\n/pictures"));
        QVERIFY(popup.height() > twoLines.height()); // room for the third line
        auto* label = popup.findChild<QLabel*>();
        QVERIFY(label);
        QVERIFY(label->height() >= 3 * label->fontMetrics().lineSpacing());
        QVERIFY(label->width() >=
                label->fontMetrics().horizontalAdvance(QStringLiteral("2024-01-01 08:00:11.960")));
        QVERIFY(label->geometry().bottom() < popup.height());

        // A second save while shown changes nothing, its time included.
        popup.ShowStatus(QStringLiteral("b.jpg 保存"), 0, 0, QStringLiteral("/pictures"));
        popup.ShowRecordedTime(QStringLiteral("2024-01-01 08:00:12.000"));
        QCOMPARE(popup.visibleText(),
                 QStringLiteral("a.jpg 保存\n2024-01-01 08:00:11.960\n/pictures"));

        // The next showing starts without the last one's time.
        popup.onHideTimer();
        popup.ShowRecordedTime(QStringLiteral("2024-01-01 08:00:13.000")); // hidden: nothing
        popup.ShowStatus(QStringLiteral("c.jpg 保存"), 0, 0);
        QCOMPARE(popup.visibleText(), QStringLiteral("c.jpg 保存"));
        popup.ShowRecordedTime(QStringLiteral("2024-01-01 08:00:14.000"));
        QCOMPARE(popup.visibleText(), QStringLiteral("c.jpg 保存\n2024-01-01 08:00:14.000"));
    }

    void colours() {
        CDlgSnapshotStatus popup;
        popup.ShowStatus(QStringLiteral("x"), 0, 0);
        const QImage image = popup.grab().toImage();
        QCOMPARE(image.pixelColor(image.width() - 2, image.height() - 2), QColor(64, 128, 128));
        auto* label = popup.findChild<QLabel*>();
        QVERIFY(label);
        QCOMPARE(label->palette().color(QPalette::WindowText), QColor(Qt::white));
    }
};

QTEST_MAIN(DlgSnapshotStatusTest)
#include "snapshot_popup_test.moc"
