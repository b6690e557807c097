// CDlgRecordPlayback's keys and current panel on the real window: Escape
// never closes it, a press makes a panel current (framed in four panels),
// every key of the key table acts on the current panel or the window, and
// full screen comes and goes.
#include "player/ui/control_panel.h"
#include "player/ui/key_bindings.h"
#include "player/ui/key_overlay.h"
#include "player/ui/main_window.h"
#include "player/ui/skin_button.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QFile>
#include <QTest>

using namespace corvexa;
using corvexa::testing::MessageRecorder;
using corvexa::testing::ScratchCurrentDir;

namespace {
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

void press(CCorvexaCtl* panel) {
    QTest::mouseClick(panel->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
}
} // namespace

class WindowKeysTest final : public QObject {
    Q_OBJECT

private:
    // A shown, active window: shortcuts only reach the active window.
    static void showActive(CDlgRecordPlayback& window) {
        window.show();
        QVERIFY(QTest::qWaitForWindowActive(&window));
    }

private slots:
    void initTestCase() { QVERIFY2(QFile::exists(kDemo), "the build writes the demo recording"); }

    void escapeNeverClosesTheWindow() {
        CDlgRecordPlayback window;
        window.openRecordings({kDemo});
        window.show();
        // Straight to the window, as when it is not the active one (no shortcut).
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QCOMPARE(window.panel(0)->playerState(), kPlayerLoaded);

        QVERIFY(QTest::qWaitForWindowActive(&window));
        window.panel(0)->button(kIdPlay)->setFocus(); // a child with the focus
        QTest::keyClick(window.panel(0)->button(kIdPlay), Qt::Key_Escape);
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(window.isVisible());
        QCOMPARE(window.panel(0)->playerState(), kPlayerLoaded);
    }

    void aPressMakesAPanelCurrentAndFramesItInFourPanels() {
        CDlgRecordPlayback window;
        showActive(window);
        QCOMPARE(window.currentPanel(), 0);
        QVERIFY(!window.panel(0)->isHighlighted()); // one panel: nothing to tell apart

        QTest::keyClick(&window, Qt::Key_4);
        QCOMPARE(window.layout(), 4);
        QVERIFY(window.panel(0)->isHighlighted());
        // A press on the picture, and one on a button, each select their panel.
        press(window.panel(2));
        QCOMPARE(window.currentPanel(), 2);
        QTest::mouseClick(window.panel(3)->button(kIdStop), Qt::LeftButton);
        QCOMPARE(window.currentPanel(), 3);
        for (int i = 0; i < 4; ++i) {
            QCOMPARE(window.panel(i)->isHighlighted(), i == 3);
            QCOMPARE(window.panel(i)->videoScreen()->isHighlighted(), i == 3);
        }
        // The frame is drawn in the skin's yellow over the picture area's edge.
        const QImage image = window.panel(3)->grab().toImage();
        QCOMPARE(image.pixelColor(0, 40), QColor::fromRgb(CVideoScreenSimple::kSelectedColour));
        QCOMPARE(image.pixelColor(2, 40), QColor::fromRgb(CVideoScreenSimple::kSelectedColour));
        const QImage other = window.panel(1)->grab().toImage();
        QCOMPARE(other.pixelColor(0, 40), QColor(Qt::white));

        // `1` shows the current panel alone; the layout button keeps the one
        // a double-click chose (panel 0 so far).
        QTest::keyClick(&window, Qt::Key_1);
        QCOMPARE(window.layout(), 1);
        QCOMPARE(window.selectedPanel(), 3);
        QVERIFY(window.panel(3)->isVisible());
        QVERIFY(!window.panel(3)->isHighlighted());
        QTest::keyClick(&window, Qt::Key_4);
        press(window.panel(1));
        QTest::mouseClick(window.singleLayoutButton(), Qt::LeftButton, {}, QPoint(20, 17));
        QCOMPARE(window.selectedPanel(), 3);
        QCOMPARE(window.currentPanel(), 3); // keys act on the panel on show
    }

    void keysActOnTheCurrentPanel() {
        ScratchCurrentDir scratch;
        MessageRecorder messages;
        CDlgRecordPlayback window;
        showActive(window);
        QTest::keyClick(&window, Qt::Key_4);
        window.openDroppedRecordings({kDemo}, 2);
        press(window.panel(2));

        // A focused button must not take Space for itself.
        window.panel(0)->button(kIdPlay)->setFocus();
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(window.panel(2)->playerState(), kPlayerPlaying);
        QCOMPARE(window.panel(0)->playerState(), kPlayerNoFile);
        QTRY_VERIFY_WITH_TIMEOUT(window.panel(2)->videoScreen()->hasPicture(), 20000);
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(window.panel(2)->playerState(), kPlayerPaused);

        QTest::keyClick(&window, Qt::Key_S);
        QVERIFY(!window.panel(2)->snapshot().fileName().isEmpty());
        QCOMPARE(scratch.files(), QStringList{window.panel(2)->snapshot().fileName()});
        QVERIFY(messages.shown.empty());
        QTest::keyClick(&window, Qt::Key_Space);
        QCOMPARE(window.panel(2)->playerState(), kPlayerPlaying);
        window.stopAllPanels();
    }

    void fullScreenShowsTheCurrentPanelAloneUntilEscape_data() {
        QTest::addColumn<int>("key");
        QTest::newRow("f") << int(Qt::Key_F);
        QTest::newRow("F11") << int(Qt::Key_F11);
    }

    void fullScreenShowsTheCurrentPanelAloneUntilEscape() {
        QFETCH(int, key);
        CDlgRecordPlayback window;
        showActive(window);
        QTest::keyClick(&window, Qt::Key_4);
        press(window.panel(1));
        QTest::keyClick(&window, Qt::Key(key));
        QVERIFY(window.isPanelFullScreen());
        QVERIFY(window.windowState() & Qt::WindowFullScreen);
        QTRY_COMPARE(window.panel(1)->geometry(), window.rect());
        QVERIFY(!window.panel(1)->isHighlighted());
        QVERIFY(!window.singleLayoutButton()->isVisible());
        for (int i : {0, 2, 3})
            QVERIFY(!window.panel(i)->isVisible());

        // The overlay closes first, then Escape leaves full screen; the window stays.
        QTest::keyClick(&window, Qt::Key_F1);
        QVERIFY(window.keyOverlay()->isVisible());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.keyOverlay()->isVisible());
        QVERIFY(window.isPanelFullScreen());
        QTest::keyClick(&window, Qt::Key_Escape);
        QVERIFY(!window.isPanelFullScreen());
        QVERIFY(!(window.windowState() & Qt::WindowFullScreen));
        QVERIFY(window.isVisible());
        QCOMPARE(window.layout(), 4);
        for (int i = 0; i < 4; ++i)
            QVERIFY(window.panel(i)->isVisible());
        QVERIFY(window.panel(1)->isHighlighted());
        QVERIFY(window.singleLayoutButton()->isVisible());

        // The same key toggles; a double-click also leaves.
        QTest::keyClick(&window, Qt::Key(key));
        QVERIFY(window.isPanelFullScreen());
        QTest::keyClick(&window, Qt::Key(key));
        QVERIFY(!window.isPanelFullScreen());
        QTest::keyClick(&window, Qt::Key(key));
        QTest::mouseDClick(window.panel(1)->videoScreen(), Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(!window.isPanelFullScreen());
        QCOMPARE(window.layout(), 4);
    }

    void keyOverlayListsEveryKey() {
        CDlgRecordPlayback window;
        showActive(window);
        QVERIFY(!window.keyOverlay()->isVisible());
        QTest::keyClick(&window, '?');
        QVERIFY(window.keyOverlay()->isVisible());
        QCOMPARE(window.keyOverlay()->geometry(), window.rect());
        const QStringList lines = CKeyOverlay::lines();
        for (const KeyBinding& binding : keyBindings())
            QVERIFY(lines.contains(QString::fromLatin1(binding.keyLabel) + u'\t' +
                                   QString::fromUtf8(binding.chinese)));
        // Presses go through it to the panels.
        QTest::keyClick(&window, Qt::Key_4);
        press(window.panel(3));
        QCOMPARE(window.currentPanel(), 3);
        QTest::keyClick(&window, '?');
        QVERIFY(!window.keyOverlay()->isVisible());
    }

    void ctrlQClosesTheWindowAndStopsThePanels() {
        CDlgRecordPlayback window;
        window.openRecordings({kDemo, kDemo});
        showActive(window);
        window.panel(1)->Play();
        QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier);
        QVERIFY(!window.isVisible());
        for (int i = 0; i < 2; ++i) {
            QCOMPARE(window.panel(i)->playerState(), kPlayerNoFile);
            QVERIFY(!window.panel(i)->engine().threadAlive());
        }
    }

    void helpTextListsEveryKey() {
        const QString help = keyHelpText();
        for (const KeyBinding& binding : keyBindings()) {
            QVERIFY(help.contains(QString::fromLatin1(binding.keyLabel)));
            QVERIFY(help.contains(QString::fromLatin1(binding.english)));
            QVERIFY(!keySequences(binding).isEmpty());
        }
    }
};

QTEST_MAIN(WindowKeysTest)
#include "window_keys_test.moc"
