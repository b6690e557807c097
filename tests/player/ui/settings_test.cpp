// The player's settings: the user's file under XDG_CONFIG_HOME (here a
// scratch folder, never the real one), the recent recordings, and the real
// window keeping its layout and recent files between runs and writing PNG
// snapshots into the chosen folder when the menu says so.
#include "player/engine/video_decoders.h"
#include "player/ui/control_panel.h"
#include "player/ui/main_window.h"
#include "player/ui/player_settings.h"
#include "player/video/video_window.h"
#include "tests/player/ui/ui_test_support.h"

#include <QAction>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QTemporaryDir>
#include <QTest>

using namespace corvexa;
using corvexa::testing::MessageRecorder;

namespace {

// Drives the settings object directly, then the real window built on one, and checks what a second
// object or window finds afterwards. Qt Test runs the slots in the order they are declared, after
// initTestCase has redirected the configuration folder. Most cases pass their own file name, so
// values saved by one do not reach another; the decoder factory's deblocking switch, however,
// outlives each window and has to be put back. Menu cases fill a QMenu from the window and trigger
// its actions without showing it.
const QString kDemo = QStringLiteral(CORVEXA_FIXTURE_DIR "/demo.msd");

// Searches recursively, so an action owned by a submenu is found too. The text must match exactly,
// including any doubled '&'; the result is null when nothing matches, and the action still belongs
// to the menu's object tree, so it must not outlive the menu.
QAction* findAction(QMenu& menu, const QString& text) {
    for (QAction* action : menu.findChildren<QAction*>()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class SettingsTest final : public QObject {
    Q_OBJECT

private:
    // Stands in for the configuration home, so only the default settings file belongs here. Both
    // folders are deleted with the test object.
    QTemporaryDir m_config;
    // Holds the settings files that cases name themselves, one name per case, so each starts from
    // defaults.
    QTemporaryDir m_files;

private slots:
    void initTestCase() {
        // Before the first QSettings: the user's configuration is never touched.
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
        QVERIFY(QFile::exists(kDemo));
    }

    void theUsersFileLivesUnderXdgConfigHome() {
        {
            PlayerSettings settings;
            settings.setLastLayout(4);
            settings.setSnapshotFormat(SnapshotFormat::Png);
            // Writes the values out now, so the file check and the second object below do not
            // depend on when a delayed write happens.
            settings.sync();
            QCOMPARE(settings.fileName(), m_config.filePath("Corvexa/corvexa.conf"));
        }
        QVERIFY(QFile::exists(m_config.filePath("Corvexa/corvexa.conf")));
        PlayerSettings again;
        QCOMPARE(again.lastLayout(), 4);
        QCOMPARE(again.snapshotFormat(), SnapshotFormat::Png);
        QVERIFY(again.snapshotFolder().isEmpty()); // the default folder
    }

    void recentFilesNewestFirstEachOnce() {
        PlayerSettings settings(m_files.filePath("recent.conf"));
        QVERIFY(settings.recentFiles().isEmpty());
        // Ten distinct names go in, 0 to 9, so 9 is newest. Adding 5 again must move it rather
        // than repeat it: the list then begins 5, 9, 8. The oldest, 0, has to be gone, which holds
        // only while the limit is below ten.
        for (int i = 0; i < 10; ++i)
            settings.addRecentFile(QStringLiteral("/r/%1.msd").arg(i));
        settings.addRecentFile(QStringLiteral("/r/5.msd"));
        const QStringList recent = settings.recentFiles();
        QCOMPARE(recent.size(), PlayerSettings::kMaxRecentFiles);
        QCOMPARE(recent.first(), QStringLiteral("/r/5.msd"));
        QCOMPARE(recent.count(QStringLiteral("/r/5.msd")), 1);
        QCOMPARE(recent[1], QStringLiteral("/r/9.msd"));
        QVERIFY(!recent.contains(QStringLiteral("/r/0.msd")));
    }

    void theWindowKeepsLayoutAndRecentFilesBetweenRuns() {
        MessageRecorder messages;
        const QString file = m_files.filePath("window.conf");
        const QString oddName = m_files.filePath("r&d gate.msd");
        QVERIFY(QFile::copy(kDemo, oddName));
        {
            // Declared before the window, which keeps a pointer to it: locals are destroyed in
            // reverse order, so the window goes first. Leaving the block ends the first run before
            // the same file is opened again.
            PlayerSettings settings(file);
            CDlgRecordPlayback window(nullptr, &settings);
            QCOMPARE(window.layout(), 1);
            window.openDroppedRecordings({oddName}, 0);
            window.setLayout(4);
        }
        PlayerSettings settings(file);
        CDlgRecordPlayback window(nullptr, &settings);
        QCOMPARE(window.layout(), 4);
        QCOMPARE(settings.recentFiles(), QStringList{oddName});

        // The menu lists it ('&' kept as text) and opens it into the current panel.
        window.setCurrentPanel(2);
        QMenu menu;
        window.fillMenu(menu);
        QString label = oddName;
        // Qt menus read a single '&' as a shortcut marker and '&&' as a literal one, so "r&d
        // gate.msd" is listed as "r&&d gate.msd". The file name label further down shows the path
        // unescaped.
        label.replace(u'&', QStringLiteral("&&"));
        QAction* recent = findAction(menu, label);
        QVERIFY(recent);
        recent->trigger();
        QCOMPARE(window.panel(2)->playerState(), kPlayerLoaded);
        QCOMPARE(window.panel(2)->fileNameLabel()->text(), oddName);
        QVERIFY(messages.shown.empty());
    }

    void deblockingFromTheMenuReachesTheDecodersAndIsKept() {
        // One settings object serves both windows, so this case covers handing the choice to a new
        // window, not reading it back from disk.
        PlayerSettings settings(m_files.filePath("deblock.conf"));
        {
            CDlgRecordPlayback window(nullptr, &settings);
            QVERIFY(!playerVideoDecoderFactory().deblocking()); // exact pictures by default
            QMenu menu;
            window.fillMenu(menu);
            QAction* deblock = findAction(menu, QString::fromUtf8("平滑方塊邊緣 (H264 攝像機流)"));
            QVERIFY(deblock && deblock->isCheckable() && !deblock->isChecked());
            deblock->trigger();
            QVERIFY(settings.deblocking());
            QVERIFY(playerVideoDecoderFactory().deblocking());
        }
        // The factory is shared by the whole process and would still be on from the first window.
        // Switching it off here means the next window can only turn it on from the settings.
        playerVideoDecoderFactory().setDeblocking(false);
        {
            // The next run starts with it on, and the menu shows it.
            CDlgRecordPlayback window(nullptr, &settings);
            QVERIFY(playerVideoDecoderFactory().deblocking());
            QMenu menu;
            window.fillMenu(menu);
            QAction* deblock = findAction(menu, QString::fromUtf8("平滑方塊邊緣 (H264 攝像機流)"));
            QVERIFY(deblock->isChecked());
            // Besides checking the way back, this leaves the shared factory off for the case that
            // follows.
            deblock->trigger();
            QVERIFY(!settings.deblocking());
            QVERIFY(!playerVideoDecoderFactory().deblocking());
        }
    }

    void pngFromTheMenuIsThePictureOnScreenExactly() {
        MessageRecorder messages;
        QTemporaryDir folder;
        PlayerSettings settings(m_files.filePath("png.conf"));
        settings.setSnapshotFolder(folder.path());
        CDlgRecordPlayback window(nullptr, &settings);
        window.show();
        QMenu menu;
        window.fillMenu(menu);
        QAction* png = findAction(menu, QString::fromUtf8("PNG (無損)"));
        QVERIFY(png);
        png->trigger();
        QCOMPARE(settings.snapshotFormat(), SnapshotFormat::Png);

        window.openRecordings({kDemo});
        CCorvexaCtl* panel = window.panel(0);
        panel->Play();
        // A snapshot needs a decoded picture, and decoding runs on its own time, so wait for the
        // first one before pausing.
        QTRY_VERIFY_WITH_TIMEOUT(panel->videoScreen()->hasPicture(), 20000);
        panel->Pause();
        panel->Snapshot();
        const QString path = panel->snapshot().filePath();
        QVERIFY(path.startsWith(folder.path()) && path.endsWith(QStringLiteral(".png")));
        QImage saved;
        QVERIFY(saved.load(path, "PNG"));
        // QImage equality also compares the pixel format, and a loaded PNG may use another one
        // than the screen's picture. Reordering the channels to BGR888 loses nothing for an opaque
        // 8-bit picture.
        saved = saved.convertToFormat(QImage::Format_BGR888);
        // Lossless: the screen catches up with the last picture, which is the saved one.
        QTRY_COMPARE(panel->videoScreen()->picture(), saved);
        QVERIFY(messages.shown.empty());
        window.stopAllPanels();
    }
};

QTEST_MAIN(SettingsTest)
#include "settings_test.moc"
