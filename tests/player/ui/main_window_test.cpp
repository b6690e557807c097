// CDlgRecordPlayback: the start layout, the four-panel geometry, layout
// toggles by buttons and double-clicks, and recordings opened at start.
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/skin_button.h"
#include "player/video/video_window.h"

#include <QLabel>
#include <QTest>

using namespace corvexa;

namespace {
// The macro has to expand to a string literal, since the path is joined to it at compile time.
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");
} // namespace

// Each test slot builds its own window, so no layout, selection or open recording carries over
// from one test to the next.
class DlgRecordPlaybackTest final : public QObject {
    Q_OBJECT

private:
    // The events go to the panel's video screen, the child widget under the pointer, not to the
    // panel itself.
    static void doubleClick(CCorvexaCtl* panel) {
        QTest::mouseDClick(panel->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
    }

private slots:
    void startsWithPanelZeroFillingTheVideoArea() {
        CDlgRecordPlayback window;
        // The window must be shown first: isVisible() is false for children of a hidden window, so
        // the check on panel 0 would fail.
        window.show();
        QCOMPARE(window.windowTitle(), QStringLiteral("QUELBRIX 1.04"));
        QCOMPARE(window.layout(), 1);
        QCOMPARE(window.selectedPanel(), 0);
        const QPoint origin = window.videoAreaOrigin();
        // With one panel, the panel takes the full window width and all but 40 pixels of its
        // height.
        QCOMPARE(window.panel(0)->geometry(),
                 QRect(origin, QSize(window.width(), window.height() - 40)));
        QVERIFY(window.panel(0)->isVisible());
        for (int i = 1; i < 4; ++i)
            QVERIFY(!window.panel(i)->isVisible());

        // The layout buttons sit at the top left, shaped by their 42 x 34 mask.
        CxSkinButton* single = window.singleLayoutButton();
        CxSkinButton* quad = window.quadLayoutButton();
        QCOMPARE(single->size(), QSize(42, 34));
        QCOMPARE(quad->size(), QSize(42, 34));
        QCOMPARE(single->x(), 0);
        QVERIFY(single->y() < origin.y() && quad->y() < origin.y());
        QVERIFY(quad->x() > single->x());
        QCOMPARE(single->toolTip(), QString::fromUtf8("單畫面"));
        QCOMPARE(quad->toolTip(), QString::fromUtf8("四畫面"));
    }

    void fourPanelsInAClientAreaOf800By601() {
        CDlgRecordPlayback window;
        window.resize(800, 601);
        window.show();
        // The point lies near the middle of the 42 x 34 button, well inside its bounds.
        QTest::mouseClick(window.quadLayoutButton(), Qt::LeftButton, {}, QPoint(20, 17));
        QCOMPARE(window.layout(), 4);
        const QPoint origin = window.videoAreaOrigin();
        for (int i = 0; i < 4; ++i) {
            QVERIFY(window.panel(i)->isVisible());
            // 800 / 2 gives columns of 400, and (601 - 40) / 2 = 280 in whole numbers gives the
            // rows; each panel is one pixel smaller than its cell both ways, which leaves a gap
            // between neighbours.
            QCOMPARE(window.panel(i)->size(), QSize(399, 279));
        }
        QCOMPARE(window.panel(0)->pos(), origin);
        QCOMPARE(window.panel(1)->pos(), origin + QPoint(400, 0));
        QCOMPARE(window.panel(2)->pos(), origin + QPoint(0, 280));
        QCOMPARE(window.panel(3)->pos(), origin + QPoint(400, 280));
    }

    void doubleClicksAndButtonsToggleTheLayout() {
        CDlgRecordPlayback window;
        window.show();
        doubleClick(window.panel(0));
        QCOMPARE(window.layout(), 4);

        // From four panels, a double-click goes back to one and selects the panel it hit; 3
        // differs from the initial 0, so the selection must really have moved.
        doubleClick(window.panel(3));
        QCOMPARE(window.layout(), 1);
        QCOMPARE(window.selectedPanel(), 3);
        QVERIFY(window.panel(3)->isVisible());
        QVERIFY(!window.panel(0)->isVisible());

        // In four panels, a click on another panel does not select it; 1017 shows the last
        // selected.
        QTest::mouseClick(window.quadLayoutButton(), Qt::LeftButton, {}, QPoint(20, 17));
        // Panel 1 is neither the start panel nor the selected one, so a selection wrongly moved by
        // this click would show up below.
        QTest::mouseClick(window.panel(1)->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
        QTest::mouseClick(window.singleLayoutButton(), Qt::LeftButton, {}, QPoint(20, 17));
        QCOMPARE(window.layout(), 1);
        QCOMPARE(window.selectedPanel(), 3);
        QVERIFY(window.panel(3)->isVisible());
        QVERIFY(!window.panel(1)->isVisible());
    }

    void stoppingAPanelKeepsTheLayout() {
        CDlgRecordPlayback window;
        window.show();
        // No recording is open here, so Stop() runs on an empty panel.
        window.setLayout(4);
        window.panel(2)->Stop();
        QCOMPARE(window.layout(), 4);
    }

    void recordingsGivenAtStartOpenWithoutPlaying() {
        CDlgRecordPlayback window;
        // Two recordings switch the window to four panels and fill them from panel 0 on; the same
        // file may be open in two panels at once.
        window.openRecordings({kDemo, kDemo});
        QCOMPARE(window.layout(), 4);
        QCOMPARE(window.panel(0)->playerState(), kPlayerLoaded);
        QCOMPARE(window.panel(1)->playerState(), kPlayerLoaded);
        QCOMPARE(window.panel(2)->playerState(), kPlayerNoFile);
        // Loading alone leaves the engine's thread down; it is running after Play(), as the
        // closing test checks.
        QVERIFY(!window.panel(0)->engine().threadAlive());

        // A single recording leaves the one-panel layout as it is.
        CDlgRecordPlayback one;
        one.openRecordings({kDemo});
        QCOMPARE(one.layout(), 1);
        QCOMPARE(one.panel(0)->playerState(), kPlayerLoaded);
    }

    void closingStopsEveryPanel() {
        CDlgRecordPlayback window;
        window.openRecordings({kDemo, kDemo});
        window.panel(0)->Play();
        window.panel(1)->Play();
        // Without a live thread here, the check after closing would pass without proving anything.
        QVERIFY(window.panel(0)->engine().threadAlive());
        window.reject(); // Escape or the close box
        for (int i = 0; i < 2; ++i) {
            // Closing also drops the recording: the state is that of a panel never given a file,
            // not kPlayerLoaded. There is no wait, so the threads must have ended when reject()
            // returns.
            QCOMPARE(window.panel(i)->playerState(), kPlayerNoFile);
            QVERIFY(!window.panel(i)->engine().threadAlive());
        }
    }
};

QTEST_MAIN(DlgRecordPlaybackTest)
#include "main_window_test.moc"
