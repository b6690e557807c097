/*
 * Runs the main window: it lays out the player panels singly, two by two or full screen, and turns
 * keys, menu choices, drops and panel signals into calls on them. Shortcuts built from the key
 * table end in trigger(), which acts on m_currentPanel, while m_selectedPanel is the panel shown
 * when one is shown alone. In step, the panels' commands come back through groupCommand() to one
 * SyncGroup, whose shared time is a panel's recorded time plus that panel's offset. Changes of
 * layout or selection end in arrangePanels(), and closing goes through stopAllPanels() while the
 * panels still exist.
 */
#include "player/ui/main_window.h"

#include "player/engine/video_decoders.h"
#include "player/panel/recorded_time.h"
#include "player/panel/time_argument.h"
#include "player/snapshot/snapshot_name.h"
#include "player/ui/control_panel.h"
#include "player/ui/export_dialog.h"
#include "player/ui/key_overlay.h"
#include "player/ui/player_settings.h"
#include "player/ui/position_slider.h"
#include "player/ui/screen_saver_inhibitor.h"
#include "player/ui/skin_button.h"
#include "player/ui/timeline_widget.h"
#include "player/ui/ui_messages.h"
#include "player/video/video_window.h"
#include "player/video/yuv_to_bgr.h"

#include <QActionGroup>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QIcon>
#include <QInputDialog>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPixmap>
#include <QShortcut>
#include <QTimer>
#include <QUrl>

namespace corvexa {

namespace {
const QColor kBackground(32, 32, 32);
constexpr int kButtonRowHeight = 40; // the client height above and below the panels
// Panels in step: no frame this close to the group's time means no footage there.
constexpr int64_t kNoRecordingAfterMs = 1500;
} // namespace

// Settings may be null: the window then remembers nothing, and the menu leaves out the entries
// that would change them. The order below matters, since the template needs its children first and
// the final arrangePanels() needs panels, buttons and group.
CDlgRecordPlayback::CDlgRecordPlayback(QWidget* parent, PlayerSettings* settings)
    : QDialog(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint),
      m_settings(settings), m_screenSaver(new ScreenSaverInhibitor()) {
    // As a child of the window it is deleted after the destructor's body has run, so
    // stopAllPanels() can still use it there.
    m_screenSaver->setParent(this);
    setWindowTitle(QStringLiteral("QUELBRIX 1.04"));
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kBackground);
    setPalette(colours);

    InstallYuvToBgrConverter();

    // Children in template order for the layout helper.
    m_videoAreaMarker = new QLabel(QStringLiteral("VideoScreen"), this);
    setControlId(m_videoAreaMarker, kIdVideoScreen);
    m_singleButton = new CxSkinButton(this);
    setControlId(m_singleButton, kIdSingleLayout);
    m_quadButton = new CxSkinButton(this);
    setControlId(m_quadButton, kIdQuadLayout);
    // This button gets no control id; arrangePanels() computes its place from the two layout
    // buttons.
    m_syncButton = new CxSkinButton(this); // placed beside the layout buttons

    m_scaler.Attach(this, mainWindowTemplate(), 96.0);
    // Hidden, yet still needed: its geometry marks the top left corner of the panel area, which
    // videoAreaOrigin() reads at each layout.
    m_videoAreaMarker->hide();

    const QPoint origin = videoAreaOrigin();
    // A provisional rectangle shared by the panels until arrangePanels() gives each its own at the
    // end of the constructor.
    const QRect initial(origin.x(), origin.y(), width() - 5, height() - 72);
    for (int i = 0; i < kPanelCount; ++i) {
        // Not cleared: the hand-off writes a picture before anything reads
        // it, and libavcodec's pictures are held by reference, so most of the
        // buffer's pages are never touched.
        auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kPictureBufferSize);
        m_panels[i] = new CCorvexaCtl(this, i, std::move(buffer));
        m_panels[i]->setPanelRect(initial);
        m_panels[i]->setVisible(i == 0);
        connect(m_panels[i], &CCorvexaCtl::panelEvent, this, &CDlgRecordPlayback::onPanelEvent);
        connect(m_panels[i], &CCorvexaCtl::pressed, this, &CDlgRecordPlayback::setCurrentPanel);
        connect(m_panels[i], &CCorvexaCtl::playerStateChanged, this,
                &CDlgRecordPlayback::updateScreenSaver);
        // Marks are times in the previous recording, so a newly opened one clears them and redraws
        // the slider without them. Settings are applied after the recent list has changed, because
        // applySettings() derives the panels' open folder from that list.
        connect(m_panels[i], &CCorvexaCtl::recordingOpened, this, [this, i](const QString& path) {
            m_recordingPaths[size_t(i)] = path;
            m_exportMarks[size_t(i)] = {};
            showExportMarks(i);
            if (!m_settings)
                return;
            m_settings->addRecentFile(path);
            applySettings();
        });
    }

    m_singleButton->setSkin(singleLayoutButtonSkin());
    m_singleButton->setToolTip(QString::fromUtf8("單畫面"));
    m_quadButton->setSkin(quadLayoutButtonSkin());
    m_quadButton->setToolTip(QString::fromUtf8("四畫面"));
    connect(m_singleButton, &QAbstractButton::clicked, this, [this] { setLayout(1); });
    connect(m_quadButton, &QAbstractButton::clicked, this, [this] { setLayout(4); });
    m_syncButton->setSkin(syncButtonSkin(false));
    m_syncButton->setToolTip(QString::fromUtf8("同步播放 (y)"));
    connect(m_syncButton, &QAbstractButton::clicked, this,
            [this] { setSynchronised(!isSynchronised()); });
    // The clock comes first because the group is constructed from it.
    m_syncWall = std::make_unique<SteadyEngineClock>();
    // Tasks from the group are queued to the window's event loop, so they run on the GUI thread
    // and not inside the caller. Qt drops those still waiting when the window is destroyed.
    m_sync = std::make_unique<SyncGroup>(*m_syncWall, [this](std::function<void()> task) {
        QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
    });
    m_syncTimer = new QTimer(this);
    // Ten refreshes a second of the group's time, offsets and missing-footage notes. The timer is
    // started and stopped by setSynchronised().
    m_syncTimer->setInterval(100);
    connect(m_syncTimer, &QTimer::timeout, this, &CDlgRecordPlayback::updateGroupTexts);
    m_groupTimeline = new CTimelineWidget(this);
    m_groupTimeline->hide();
    connect(m_groupTimeline, &CTimelineWidget::timeRequested, this,
            &CDlgRecordPlayback::goToGroupTime);

    setWindowIcon(QIcon(QPixmap::fromImage(applicationIcon())));
    m_keyOverlay = new CKeyOverlay(this);
    setAcceptDrops(true);
    createShortcuts();
    // The stored layout must be read before arrangePanels(), which writes m_layout back to the
    // settings; the other way round, the start value would overwrite what was stored.
    if (m_settings)
        m_layout = m_settings->lastLayout();
    applySettings();
    arrangePanels();
}

// Pushes the whole set of values to each panel instead of just the changed one, so a caller stores
// its change and calls this without saying what changed.
void CDlgRecordPlayback::applySettings() {
    if (!m_settings)
        return;
    // The open folder is that of the first recent file; with an empty list the panels get an empty
    // string.
    const QStringList recent = m_settings->recentFiles();
    const QString openFolder =
        recent.isEmpty() ? QString() : QFileInfo(recent.first()).absolutePath();
    for (CCorvexaCtl* panel : m_panels) {
        panel->snapshot().SetOutput(m_settings->snapshotFolder(), m_settings->snapshotFormat());
        panel->setOpenFolder(openFolder);
    }
    // The panels' decoders read it before every payload: it applies at once.
    playerVideoDecoderFactory().setDeblocking(m_settings->deblocking());
}

// Works the answer out from the panels' present states instead of counting starts and stops, so a
// repeated signal does no harm. One playing panel is enough to hold the screen saver off.
void CDlgRecordPlayback::updateScreenSaver() {
    bool playing = false;
    for (CCorvexaCtl* panel : m_panels)
        playing = playing || (panel && panel->playerState() == kPlayerPlaying);
    m_screenSaver->setInhibited(playing);
}

// Fills a menu that is built anew for each right click, so ticks and recent files match the
// settings of that moment. The handlers read m_currentPanel when they run, which is the panel
// contextMenuEvent() has just selected.
void CDlgRecordPlayback::fillMenu(QMenu& menu) {
    QMenu* recent = menu.addMenu(QString::fromUtf8("最近的文件"));
    const QStringList files = m_settings ? m_settings->recentFiles() : QStringList();
    recent->setEnabled(!files.isEmpty());
    for (const QString& file : files) {
        // A file name is text: '&' would turn into a mnemonic.
        QString label = QDir::toNativeSeparators(file);
        // Just the label is changed: "A&B.msd" is written "A&&B.msd" and shown as "A&B.msd", while
        // the handler keeps the real path in its captured copy.
        label.replace(u'&', QStringLiteral("&&"));
        connect(recent->addAction(label), &QAction::triggered, this,
                [this, file] { m_panels[m_currentPanel]->loadFile(file); });
    }
    if (m_settings) {
        QAction* deblock = menu.addAction(QString::fromUtf8("平滑方塊邊緣 (H264 攝像機流)"));
        deblock->setCheckable(true);
        deblock->setChecked(m_settings->deblocking());
        // Connected after the tick is set, otherwise building the menu would itself count as a
        // change and write the setting.
        connect(deblock, &QAction::toggled, this, [this](bool on) {
            m_settings->setDeblocking(on);
            applySettings();
        });
        QMenu* format = menu.addMenu(QString::fromUtf8("拍照格式"));
        // An action group is exclusive by default, so choosing one format removes the tick from
        // the other.
        auto* group = new QActionGroup(format);
        const struct {
            const char* label;
            SnapshotFormat format;
        } formats[] = {{"JPEG", SnapshotFormat::Jpeg}, {"PNG (無損)", SnapshotFormat::Png}};
        for (const auto& f : formats) {
            QAction* action = format->addAction(QString::fromUtf8(f.label));
            action->setCheckable(true);
            action->setChecked(m_settings->snapshotFormat() == f.format);
            group->addAction(action);
            // Copied because the handler runs while the menu is open, after this function has
            // returned and its local array is gone.
            const SnapshotFormat chosen = f.format;
            // triggered comes from the user's choice alone. With toggled, the format losing its
            // tick would run its handler as well and store itself.
            connect(action, &QAction::triggered, this, [this, chosen] {
                m_settings->setSnapshotFormat(chosen);
                applySettings();
            });
        }
        connect(menu.addAction(QString::fromUtf8("拍照文件夾...")), &QAction::triggered, this,
                [this] {
                    const QString current = m_settings->snapshotFolder();
                    const QString folder = QFileDialog::getExistingDirectory(
                        this, QString(), current.isEmpty() ? defaultSnapshotFolder() : current);
                    // Cancelling the folder dialog gives an empty string, and the stored folder
                    // stays as it was.
                    if (folder.isEmpty())
                        return;
                    m_settings->setSnapshotFolder(folder);
                    applySettings();
                });
    }
    menu.addSeparator();
    connect(menu.addAction(QString::fromUtf8("按鍵一覽")), &QAction::triggered, this,
            [this] { trigger(PlayerAction::ShowKeys); });
}

// Selects the panel under the pointer before the menu opens, so the entries act on what was
// clicked. A click beside the panels keeps the selection. exec() returns after the menu has
// closed, which is why the menu can live on the stack.
void CDlgRecordPlayback::contextMenuEvent(QContextMenuEvent* event) {
    const int panel = panelAt(event->pos());
    if (panel >= 0)
        setCurrentPanel(panel);
    QMenu menu(this);
    fillMenu(menu);
    menu.exec(event->globalPos());
}

// Makes one shortcut for each key, so a row with two keys gets two that trigger the same action.
// Window context lets them work whichever child has the focus, but not while another window, such
// as the export dialog, is active.
void CDlgRecordPlayback::createShortcuts() {
    for (const KeyBinding& binding : keyBindings()) {
        for (const QKeySequence& keys : keySequences(binding)) {
            auto* shortcut = new QShortcut(keys, this);
            shortcut->setContext(Qt::WindowShortcut);
            const PlayerAction action = binding.action;
            connect(shortcut, &QShortcut::activated, this, [this, action] { trigger(action); });
        }
    }
}

// The one switch behind the shortcuts, also used by the menu's key list and by Escape in
// keyPressEvent(). Calls on the current panel look the same in and out of step; the handler
// installed by setSynchronised() is what leads them to the group.
void CDlgRecordPlayback::trigger(PlayerAction action) {
    CCorvexaCtl* current = m_panels[m_currentPanel];
    switch (action) {
    case PlayerAction::PlayPause:
        current->togglePlayPause();
        break;
    case PlayerAction::Snapshot:
        current->Snapshot();
        break;
    case PlayerAction::ToggleFullScreen:
        setPanelFullScreen(!m_fullScreen);
        break;
    case PlayerAction::LeaveFullScreen:
        // Escape undoes one thing at a time: with the overlay open in full screen, the first press
        // closes the overlay and the second leaves full screen.
        if (m_keyOverlay->isVisible())
            m_keyOverlay->hide();
        else
            setPanelFullScreen(false);
        break;
    case PlayerAction::OpenIntoPanel:
        current->Open();
        break;
    case PlayerAction::OnePanel:
        // Full screen has to be left first, because leaving restores the earlier layout and
        // selected panel and would undo the choice made in the next lines.
        if (m_fullScreen)
            setPanelFullScreen(false);
        m_selectedPanel = m_currentPanel;
        setLayout(1);
        break;
    case PlayerAction::FourPanels:
        if (m_fullScreen)
            setPanelFullScreen(false);
        setLayout(4);
        break;
    case PlayerAction::Quit:
        reject(); // as the close box: every panel stops in order
        break;
    case PlayerAction::ShowKeys:
        // The overlay is fitted to the window before it is shown and then raised above its sibling
        // panels. arrangePanels() keeps it fitted while it is visible.
        m_keyOverlay->setGeometry(rect());
        m_keyOverlay->setVisible(!m_keyOverlay->isVisible());
        m_keyOverlay->raise();
        break;
    case PlayerAction::ResetZoom:
        current->videoScreen()->resetZoom();
        break;
    case PlayerAction::ActualPixels:
        current->videoScreen()->showActualPixels();
        break;
    case PlayerAction::MarkIn:
        setExportMark(true);
        break;
    case PlayerAction::MarkOut:
        setExportMark(false);
        break;
    case PlayerAction::ExportClip:
        openExportDialog();
        break;
    case PlayerAction::SeekBack:
        current->seekBy(-5000);
        break;
    case PlayerAction::SeekForward:
        current->seekBy(5000);
        break;
    case PlayerAction::SeekBackShort:
        current->seekBy(-1000);
        break;
    case PlayerAction::SeekForwardShort:
        current->seekBy(1000);
        break;
    case PlayerAction::SeekForwardLong:
        current->seekBy(60000);
        break;
    case PlayerAction::SeekBackLong:
        current->seekBy(-60000);
        break;
    case PlayerAction::FrameForward:
        current->stepFrames(1);
        break;
    case PlayerAction::FrameBack:
        current->stepFrames(-1);
        break;
    case PlayerAction::Slower:
        current->changeSpeed(-1);
        break;
    case PlayerAction::Faster:
        current->changeSpeed(1);
        break;
    case PlayerAction::NormalSpeed:
        current->resetSpeed();
        break;
    case PlayerAction::ToggleDateTime:
        // One switch for the whole window: every panel follows the selected one.
        {
            // The new state is the opposite of the current panel's, not of each panel's own: if
            // the current one shows the time and another does not, both end up without it.
            const bool shown = !current->dateTimeShown();
            for (CCorvexaCtl* panel : m_panels)
                panel->setDateTimeShown(shown);
            break;
        }
    case PlayerAction::ToggleMotionAreas:
        // One switch for the whole window, like the date and time.
        {
            const bool shown = !current->motionAreasShown();
            for (CCorvexaCtl* panel : m_panels)
                panel->setMotionAreasShown(shown);
            break;
        }
    case PlayerAction::GoToTime:
        askForTime();
        break;
    case PlayerAction::ToggleSync:
        setSynchronised(!isSynchronised());
        break;
    case PlayerAction::OffsetBackFrame:
        nudgeOffsetFrames(-1);
        break;
    case PlayerAction::OffsetForwardFrame:
        nudgeOffsetFrames(1);
        break;
    case PlayerAction::OffsetBackSecond:
        nudgeOffsetSeconds(-1);
        break;
    case PlayerAction::OffsetForwardSecond:
        nudgeOffsetSeconds(1);
        break;
    }
}

// Switches between panels that run by themselves and panels driven by one shared clock. Asking for
// the present state does nothing, so attach and detach stay paired.
void CDlgRecordPlayback::setSynchronised(bool on) {
    if (on == isSynchronised())
        return;
    if (!on) {
        // The group is paused and detached before the handlers go, so when a panel obeys its own
        // commands again nothing else is still driving its session.
        m_sync->Pause();
        m_sync->detach();
        m_syncTimer->stop();
        for (CCorvexaCtl* panel : m_panels) {
            panel->setGroupHandler(nullptr);
            panel->setGroupTexts(QString(), false);
            panel->timeline()->show();
            // Announced by hand so that listeners, updateScreenSaver() among them, read the states
            // again after the group has let go.
            emit panel->playerStateChanged(panel->index());
        }
        // With no lanes left, the comparison in updateGroupTimeline() starts from nothing the next
        // time the group is switched on.
        m_groupTimeline->setLanes({});
        m_groupTimeline->hide();
        m_syncButton->setSkin(syncButtonSkin(false));
        return;
    }
    // The group starts where the selected panel stands (its picture, else the
    // earliest start among the loaded recordings) and keeps playing if any
    // panel played.
    std::vector<PanelSession*> sessions;
    bool anyPlaying = false;
    // Empty panels are included on purpose: a session's place in this list is the panel's index,
    // which the calls on m_sync use. Whether anything plays is noted here because the pauses below
    // would hide it.
    for (CCorvexaCtl* panel : m_panels) {
        sessions.push_back(&panel->session());
        anyPlaying = anyPlaying || panel->playerState() == kPlayerPlaying;
    }
    CCorvexaCtl* current = m_panels[m_currentPanel];
    // The picture's own time plus the panel's offset is the shared time: a picture at 10,000 ms
    // with an offset of +500 starts the group at 10,500. A negative time means there is no picture
    // to start from.
    const int64_t shown = current->engine().shownTimeMs();
    const int64_t start = shown >= 0 && current->playerState() != kPlayerNoFile
                              ? shown + m_sync->offsetMs(size_t(m_currentPanel))
                              : m_sync->earliestStartMs(sessions);
    // The group handlers are installed further down, so these pauses do not come back through
    // groupCommand().
    for (CCorvexaCtl* panel : m_panels)
        panel->Pause();
    m_sync->attach(sessions, start);
    // The selected panel's speed becomes the speed of the group.
    m_sync->setSpeedLog2(current->session().speedLog2());
    m_sync->GoToTime(start);
    for (int i = 0; i < kPanelCount; ++i) {
        // Each handler keeps its own copy of the index, which tells groupCommand() whose offset
        // and recorded span to use.
        m_panels[i]->setGroupHandler([this, i](CCorvexaCtl::GroupCommand command, int64_t value) {
            return groupCommand(i, command, value);
        });
    }
    // Playing resumes last, once the group has its sessions, speed and position and the panels
    // have their handlers.
    if (anyPlaying)
        m_sync->Play();
    m_syncButton->setSkin(syncButtonSkin(true));
    for (CCorvexaCtl* panel : m_panels)
        panel->timeline()->hide();
    m_groupTimeline->setPlayingTime(-1);
    updateGroupTimeline();
    arrangePanels(); // shows the group timeline
    m_syncTimer->start();
    updateGroupTexts();
}

// Carries out one panel's command on the whole group. The meaning of value depends on the command:
// frames for Step, milliseconds for SeekBy and GoTo, steps of doubling for Speed, a percentage for
// SliderSeek. False comes back just for a slider moved on an empty panel; otherwise the result is
// true.
bool CDlgRecordPlayback::groupCommand(int panel, CCorvexaCtl::GroupCommand command, int64_t value) {
    using Command = CCorvexaCtl::GroupCommand;
    const int64_t offset = m_sync->offsetMs(size_t(panel));
    switch (command) {
    case Command::Play:
        m_sync->Play();
        break;
    case Command::Pause:
        m_sync->Pause();
        break;
    case Command::Step:
        m_sync->StepFrames(size_t(panel), int(value));
        break;
    case Command::SeekBy:
        // Counts from the group's clock and not from this panel's picture, so a panel without
        // footage at that time can still send the command.
        m_sync->GoToTime(m_sync->nowMs() + value);
        break;
    case Command::GoTo:
        m_sync->GoToTime(value + offset); // the panel's own recorded time
        break;
    case Command::Speed:
        // Speed is held as a power of two: one step up from 0 gives 1, which is double speed, and
        // one step down gives -1, half speed.
        m_sync->setSpeedLog2(m_sync->speedLog2() + int(value));
        break;
    case Command::NormalSpeed:
        m_sync->setSpeedLog2(0);
        break;
    case Command::SliderSeek: {
        // The slider's place in the panel's recorded span, for every panel.
        PanelSession& session = m_panels[panel]->session();
        const TotalDuration d = session.totalDuration();
        // Hours are widened first so that the sum is done in 64 bits. A duration of 1:02:03 is
        // 3723 seconds, or 3,723,000 ms.
        const int64_t spanMs = (int64_t(d.hours) * 3600 + d.minutes * 60 + d.seconds) * 1000;
        // An empty panel has no span to place the slider in, so the command is refused before the
        // group moves.
        if (session.playerState() == kPlayerNoFile)
            return false;
        // With a span of 3,723,000 ms, slider value 50 lands 1,861,500 ms after the recording's
        // start; the offset then turns that into shared time. Multiplying before dividing keeps
        // the milliseconds.
        m_sync->GoToTime(int64_t(session.recordingStartTime()) * 1000 + spanMs * value / 100 +
                         offset);
        break;
    }
    }
    // A command from one panel changes the group, so each panel announces its state again.
    for (CCorvexaCtl* p : m_panels)
        emit p->playerStateChanged(p->index());
    updateGroupTexts();
    return true;
}

// The group timeline already works in shared time, so no offset is added here, unlike GoTo in
// groupCommand().
void CDlgRecordPlayback::goToGroupTime(int64_t sharedMs) {
    if (!isSynchronised())
        return;
    m_sync->GoToTime(sharedMs);
    for (CCorvexaCtl* p : m_panels)
        emit p->playerStateChanged(p->index());
    updateGroupTexts();
}

void CDlgRecordPlayback::nudgeOffsetFrames(int frames) {
    // One frame of the panel's own recording (its usual frame count a second,
    // known once its timeline is built).
    const TimelineModel* model = m_panels[m_currentPanel]->timeline()->model();
    const size_t panel = size_t(m_currentPanel);
    setOffset(panel, offsetNudgedByFrames(m_sync->offsetMs(panel), frames,
                                          model ? model->framesPerSecond : 0));
}

void CDlgRecordPlayback::nudgeOffsetSeconds(int seconds) {
    const size_t panel = size_t(m_currentPanel);
    setOffset(panel, m_sync->offsetMs(panel) + int64_t(seconds) * 1000);
}

// The way both kinds of nudge reach the group; out of step they end here without effect. A panel
// shows shared time minus its offset, so at shared time 10,000 an offset of +1000 asks for its own
// 9,000. The texts are refreshed at once instead of at the next timer tick.
void CDlgRecordPlayback::setOffset(size_t panel, int64_t offsetMs) {
    if (!isSynchronised())
        return;
    m_sync->setOffsetMs(panel, offsetMs);
    updateGroupTexts();
}

// Collects a lane for each loaded panel whose timeline has been built. It runs at every timer
// tick, so the lanes are handed over just when they differ from those on show.
void CDlgRecordPlayback::updateGroupTimeline() {
    std::vector<TimelineLane> lanes;
    for (int i = 0; i < kPanelCount; ++i) {
        CCorvexaCtl* panel = m_panels[i];
        TimelineLane lane = panel->timeline()->builtLane();
        if (panel->playerState() == kPlayerNoFile || !lane.model)
            continue;
        lane.offsetMs = m_sync->offsetMs(size_t(i));
        // The number is the panel's, not the lane's: with panels 1 and 3 loaded, the two lanes are
        // numbered 1 and 3.
        lane.number = i + 1;
        lanes.push_back(std::move(lane));
    }
    const std::vector<TimelineLane>& shown = m_groupTimeline->lanes();
    // Given both end iterators, std::equal() compares the lengths too, so a lane that appears or
    // goes away counts as a difference.
    const bool same = std::equal(lanes.begin(), lanes.end(), shown.begin(), shown.end(),
                                 [](const TimelineLane& a, const TimelineLane& b) {
                                     return a.model == b.model && a.offsetMs == b.offsetMs &&
                                            a.number == b.number;
                                 });
    if (!same)
        m_groupTimeline->setLanes(std::move(lanes));
}

// Each panel's offset, and whether the group's time lies outside its footage
// (no video within a second and a half of it).
void CDlgRecordPlayback::updateGroupTexts() {
    if (!isSynchronised())
        return;
    // Read once, so that the timeline and the panels are judged at the same moment while the clock
    // runs on.
    const int64_t now = m_sync->nowMs();
    updateGroupTimeline();
    m_groupTimeline->setPlayingTime(now);
    for (int i = 0; i < kPanelCount; ++i) {
        CCorvexaCtl* panel = m_panels[i];
        const int64_t offset = m_sync->offsetMs(size_t(i));
        // An offset of -1500 ms becomes "-1.500 s". The sign is written separately from the
        // absolute value so that positive offsets show a plus; zero leaves the text empty.
        const QString offsetText =
            offset == 0 ? QString()
                        : QStringLiteral("%1%2 s")
                              .arg(offset > 0 ? QStringLiteral("+") : QStringLiteral("-"))
                              .arg(double(std::llabs(offset)) / 1000.0, 0, 'f', 3);
        const bool loaded = panel->playerState() != kPlayerNoFile;
        const int64_t own = now - offset; // the panel's recorded time
        bool noRecording = false;
        // For an own time of 10,000 ms the timeline is asked about 8,500 to 11,501. A loaded panel
        // without a built timeline falls back to the picture on screen, and an empty panel never
        // gets the note.
        if (const TimelineModel* model = panel->timeline()->model(); loaded && model) {
            // From the records: right after a seek the picture on screen is
            // still the old one, the records already know.
            const TimelineKind kind =
                model->column(own - kNoRecordingAfterMs, own + kNoRecordingAfterMs + 1).kind;
            // Damaged video still counts as footage.
            noRecording = kind != TimelineKind::Video && kind != TimelineKind::Damaged;
        } else if (loaded) {
            // A negative time means no picture, which counts as no footage.
            const int64_t shown = panel->engine().shownTimeMs();
            noRecording = shown < 0 || std::llabs(own - shown) > kNoRecordingAfterMs;
        }
        panel->setGroupTexts(offsetText, noRecording);
    }
}

// Shows the recording's start as a sample of the expected date format. The input box is modal, so
// the answer is dealt with before this returns.
void CDlgRecordPlayback::askForTime() {
    CCorvexaCtl* current = m_panels[m_currentPanel];
    if (current->playerState() == kPlayerNoFile)
        return;
    const QString prompt = QString::fromUtf8("日期時間 (例如 %1) 或播放時間 (例如 01:30):")
                               .arg(QString::fromStdString(formatRecordedTime(
                                   int64_t(current->session().recordingStartTime()) * 1000)));
    bool accepted = false;
    const QString text = QInputDialog::getText(this, QString::fromUtf8("跳到指定時間"), prompt,
                                               QLineEdit::Normal, QString(), &accepted);
    // Cancel skips the parsing altogether; just an accepted text that goToTypedTime() turns down
    // brings up the error box.
    if (accepted && !goToTypedTime(text))
        showMessage(this, BoxIcon::Error, QString::fromUtf8("時間格式不正確: %1").arg(text));
}

bool CDlgRecordPlayback::goToTypedTime(const QString& text) {
    CCorvexaCtl* current = m_panels[m_currentPanel];
    // Checked again here because the input box runs the event loop, and the panel may have changed
    // while it was open.
    if (current->playerState() == kPlayerNoFile)
        return false;
    // The start time goes along because an elapsed time such as 01:30 has a meaning only relative
    // to it.
    const auto target = parseTypedTime(text.toStdString(), current->session().recordingStartTime());
    if (!target)
        return false;
    current->goToTime(*target);
    return true;
}

// Sets one mark of the current panel at the time of the picture on screen. The other mark survives
// if the pair is still in order.
void CDlgRecordPlayback::setExportMark(bool in) {
    PanelSession& session = m_panels[m_currentPanel]->session();
    // Taken once as a whole, so that the seconds and milliseconds used below belong to the same
    // picture.
    const LastPicture picture = session.lastPicture();
    if (session.playerState() == kPlayerNoFile || picture.second == 0)
        return; // no picture on screen: nothing to mark
    // Widened before multiplying: a present-day date in seconds times 1000 does not fit in 32
    // bits.
    const int64_t ms = int64_t(picture.second) * 1000 + picture.milliseconds;
    // With marks at 10,000 and 20,000, a new in mark at 25,000 removes the out mark, while one at
    // exactly 20,000 keeps it, since equal marks are allowed.
    ExportMarks& marks = m_exportMarks[size_t(m_currentPanel)];
    (in ? marks.inMs : marks.outMs) = ms;
    // An in mark after the out mark (or the reverse) drops the other one.
    if (marks.inMs && marks.outMs && *marks.inMs > *marks.outMs)
        (in ? marks.outMs : marks.inMs).reset();
    showExportMarks(m_currentPanel);
}

// Turns a panel's marks from absolute times into fractions of the recording's length for the
// slider. It must run whenever the marks change, also after they are cleared, or the slider keeps
// the old ones.
void CDlgRecordPlayback::showExportMarks(int panel) {
    PanelSession& session = m_panels[panel]->session();
    const ExportMarks& marks = m_exportMarks[size_t(panel)];
    // The recording's start time comes from the header copy; its length from the duration.
    const auto header = session.headerCopy();
    const int64_t startMs = int64_t(loadLe32(header.data() + header_field::kStartTime)) * 1000;
    const TotalDuration d = session.totalDuration();
    // The duration is in whole seconds, and the added second also keeps the divisor above zero.
    // For a length of 0:00:59 the divisor is 60,000, so a mark 30 seconds after the start gives
    // 0.5.
    const int64_t lengthMs = (int64_t(d.hours) * 3600 + d.minutes * 60 + d.seconds + 1) * 1000;
    const auto fraction = [&](std::optional<int64_t> ms) -> std::optional<double> {
        if (!ms)
            return std::nullopt;
        return double(*ms - startMs) / double(lengthMs);
    };
    m_panels[panel]->slider()->setMarks(fraction(marks.inMs), fraction(marks.outMs));
}

// Null while no dialog exists: the guarded pointer clears itself when the dialog is deleted on
// closing.
CDlgExport* CDlgRecordPlayback::exportDialog() const {
    return m_exportDialog.data();
}

// Opens a non-modal dialog for the current panel. It does nothing for a panel with no recording
// loaded.
void CDlgRecordPlayback::openExportDialog() {
    const QString& source = m_recordingPaths[size_t(m_currentPanel)];
    if (source.isEmpty() || m_panels[m_currentPanel]->session().playerState() == kPlayerNoFile)
        return;
    delete m_exportDialog; // one export dialog at a time; closing it cancels its export
    QString folder = m_settings ? m_settings->snapshotFolder() : QString();
    if (folder.isEmpty())
        folder = defaultSnapshotFolder();
    const ExportMarks& marks = m_exportMarks[size_t(m_currentPanel)];
    // The dialog takes the marks by value, so marks set later do not change an export already
    // being prepared.
    m_exportDialog = new CDlgExport(this, source, marks.inMs, marks.outMs, folder);
    m_exportDialog->setAttribute(Qt::WA_DeleteOnClose);
    m_exportDialog->show();
}

// Entering stores the layout, the selected panel and the window state; leaving puts them back. The
// early return matters, because entering twice would store the full-screen values over the real
// ones.
void CDlgRecordPlayback::setPanelFullScreen(bool on) {
    if (on == m_fullScreen)
        return;
    m_fullScreen = on;
    if (on) {
        m_layoutBeforeFullScreen = m_layout;
        m_selectedBeforeFullScreen = m_selectedPanel;
        // The full-screen bit is masked out of the stored state, while a maximised window keeps
        // its bit and comes back maximised.
        m_windowStateBeforeFullScreen = windowState() & ~Qt::WindowFullScreen;
        m_selectedPanel = m_currentPanel;
        // Written directly and just for the time in full screen; arrangePanels() does not save it
        // while m_fullScreen is set.
        m_layout = 1;
        m_singleButton->hide();
        m_quadButton->hide();
        m_syncButton->hide();
        setWindowState(windowState() | Qt::WindowFullScreen);
    } else {
        m_layout = m_layoutBeforeFullScreen;
        m_selectedPanel = m_selectedBeforeFullScreen;
        // In the single layout the keys must act on the panel on show. In the four-panel layout
        // the panel used in full screen stays current.
        if (m_layout == 1)
            m_currentPanel = m_selectedPanel;
        m_singleButton->show();
        m_quadButton->show();
        m_syncButton->show();
        setWindowState(m_windowStateBeforeFullScreen);
    }
    arrangePanels();
    update();
}

// Ignores an index out of range or already current; otherwise the highlight moves through
// arrangePanels().
void CDlgRecordPlayback::setCurrentPanel(int index) {
    if (index < 0 || index >= kPanelCount || index == m_currentPanel)
        return;
    m_currentPanel = index;
    arrangePanels();
}

// Hidden panels are passed over because they keep an old geometry that may cover the same point.
// The result is -1 when no visible panel is there.
int CDlgRecordPlayback::panelAt(QPoint point) const {
    for (int i = 0; i < kPanelCount; ++i) {
        if (m_panels[i]->isVisible() && m_panels[i]->geometry().contains(point))
            return i;
    }
    return -1;
}

void CDlgRecordPlayback::keyPressEvent(QKeyEvent* event) {
    // QDialog closes on Escape; here it only leaves full screen or the overlay.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        trigger(PlayerAction::LeaveFullScreen);
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

// Picks the usable paths out of a drag, in their given order. The drag handlers and the drop share
// it, so what is accepted while dragging is what opens. "A.MSD" passes, but "a.msd.bak" does not,
// because suffix() looks after the last dot.
QStringList droppedRecordings(const QMimeData& data) {
    QStringList paths;
    for (const QUrl& url : data.urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (QFileInfo(path).suffix().compare(QStringLiteral("msd"), Qt::CaseInsensitive) == 0)
            paths << path;
    }
    return paths;
}

// An event left unaccepted tells Qt to refuse the drag.
void CDlgRecordPlayback::dragEnterEvent(QDragEnterEvent* event) {
    if (event->mimeData() && !droppedRecordings(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CDlgRecordPlayback::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData() && !droppedRecordings(*event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void CDlgRecordPlayback::dropEvent(QDropEvent* event) {
    const QStringList paths =
        event->mimeData() ? droppedRecordings(*event->mimeData()) : QStringList();
    if (paths.isEmpty())
        return;
    event->acceptProposedAction();
    // A drop beside the panels, for example on the button row, goes to the current panel.
    const int panel = panelAt(event->position().toPoint());
    openDroppedRecordings(paths, panel >= 0 ? panel : m_currentPanel);
}

// Files beyond the number of panels are ignored. A single file leaves the layout alone; several
// bring up four panels.
void CDlgRecordPlayback::openDroppedRecordings(const QStringList& paths, int panel) {
    if (panel < 0 || panel >= kPanelCount)
        return;
    const int count = std::min<int>(paths.size(), kPanelCount);
    // Leaving full screen restores the earlier layout and selection, so it comes before the new
    // ones are set.
    if (count > 1 && m_fullScreen)
        setPanelFullScreen(false);
    // Wraps round: with four panels, three files dropped on index 2 go to 2, 3 and 0.
    for (int i = 0; i < count; ++i)
        m_panels[(panel + i) % kPanelCount]->loadFile(paths[i]);
    setCurrentPanel(panel);
    if (count > 1)
        setLayout(4);
}

// Covers a window destroyed without passing through done(). After a normal close this is a second
// run, so what stopAllPanels() calls has to accept being called again.
CDlgRecordPlayback::~CDlgRecordPlayback() {
    stopAllPanels();
}

QPoint CDlgRecordPlayback::videoAreaOrigin() const {
    return m_videoAreaMarker->geometry().topLeft();
}

// Layout 1 shows m_selectedPanel, so a caller who wants the current panel alone sets that first,
// as the OnePanel action does. Otherwise the keys would jump to the panel last shown alone.
void CDlgRecordPlayback::setLayout(int layout) {
    m_layout = layout;
    if (layout == 1)
        m_currentPanel = m_selectedPanel; // keys act on the panel on show
    arrangePanels();
    update();
}

void CDlgRecordPlayback::onPanelEvent(int kind, int index) {
    if (kind == kPanelStopped)
        updateScreenSaver();
    if (kind != kPanelDoubleClicked)
        return; // a stopped panel changes no layout
    // In full screen a double click just leaves it, so the layout from before comes back
    // unchanged.
    if (m_fullScreen) {
        setPanelFullScreen(false);
        return;
    }
    // From four panels the one clicked is shown alone and becomes current; from one panel the
    // window goes back to four.
    if (m_layout == 4) {
        m_selectedPanel = index;
        m_currentPanel = index;
        m_layout = 1;
    } else {
        m_layout = 4;
    }
    arrangePanels();
    update();
}

// Places buttons, group timeline and panels from the present state alone, so it can be repeated
// after any change, resize or show. Full screen and the single layout return early; what follows
// them is the four-panel grid.
void CDlgRecordPlayback::arrangePanels() {
    const QRect quad = m_quadButton->geometry();
    // The spacing of the two layout buttons is used again for the sync button, which therefore
    // follows their scale.
    const int gap = quad.left() - m_singleButton->geometry().right();
    m_syncButton->setGeometry(quad.right() + 1 + gap, m_singleButton->y(), m_singleButton->width(),
                              m_singleButton->height());
    // The group timeline fills the rest of the button row.
    const QRect sync = m_syncButton->geometry();
    const int timelineLeft = sync.right() + 1 + gap;
    if (m_groupTimeline) {
        // Width and height stop at zero when a narrow window leaves no room.
        m_groupTimeline->setGeometry(timelineLeft, sync.y() + 2,
                                     std::max(0, width() - gap - timelineLeft),
                                     std::max(0, sync.height() - 4));
        m_groupTimeline->setVisible(isSynchronised() && !m_fullScreen);
    }
    // The highlight marks the current panel in the grid; a panel shown alone needs none.
    for (int i = 0; i < kPanelCount; ++i)
        m_panels[i]->setHighlighted(m_layout == 4 && !m_fullScreen && i == m_currentPanel);
    // Full screen sets m_layout to 1 for a while, and saving that would lose the user's real
    // layout.
    if (m_settings && !m_fullScreen)
        m_settings->setLastLayout(m_layout);
    if (m_keyOverlay && m_keyOverlay->isVisible())
        m_keyOverlay->setGeometry(rect());
    if (m_fullScreen) {
        for (int i = 0; i < kPanelCount; ++i) {
            if (i == m_selectedPanel) {
                m_panels[i]->setPanelRect(rect());
                m_panels[i]->show();
            } else {
                m_panels[i]->hide();
            }
        }
        return;
    }
    const QPoint origin = videoAreaOrigin();
    const int areaWidth = width();
    const int areaHeight = height() - kButtonRowHeight;
    if (m_layout == 1) {
        for (int i = 0; i < kPanelCount; ++i) {
            if (i == m_selectedPanel) {
                m_panels[i]->setPanelRect(QRect(origin.x(), origin.y(), areaWidth, areaHeight));
                m_panels[i]->show();
            } else {
                m_panels[i]->hide();
            }
        }
        return;
    }
    const int halfWidth = areaWidth >> 1;
    const int halfHeight = areaHeight >> 1;
    for (int i = 0; i < kPanelCount; ++i) {
        // The remainder picks the column and the quotient the row, so index 3 is bottom right. An
        // area 800 wide gives columns 400 apart with panels 399 wide, leaving a one-pixel line
        // between them.
        m_panels[i]->setPanelRect(QRect(origin.x() + (i % 2) * halfWidth,
                                        origin.y() + (i / 2) * halfHeight, halfWidth - 1,
                                        halfHeight - 1));
        m_panels[i]->show();
    }
}

void CDlgRecordPlayback::resizeEvent(QResizeEvent* event) {
    QDialog::resizeEvent(event);
    arrangePanels();
}

void CDlgRecordPlayback::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    arrangePanels();
}

// Fills the panels from the first one on and ignores extra paths. A single recording keeps the
// stored layout.
void CDlgRecordPlayback::openRecordings(const QStringList& paths) {
    const int count = std::min<int>(paths.size(), kPanelCount);
    for (int i = 0; i < count; ++i)
        m_panels[i]->loadFile(paths[i]);
    if (count > 1)
        setLayout(4);
}

void CDlgRecordPlayback::playAllLoadedPanels() {
    for (CCorvexaCtl* panel : m_panels) {
        if (panel && panel->playerState() != kPlayerNoFile)
            panel->Play();
    }
}

// Detaches the group first, so it no longer drives sessions that are being shut down. The tests
// for null allow for members that were not set up.
void CDlgRecordPlayback::stopAllPanels() {
    if (m_sync)
        m_sync->detach();
    for (CCorvexaCtl* panel : m_panels) {
        if (panel)
            panel->shutdown();
    }
    if (m_screenSaver)
        m_screenSaver->setInhibited(false);
}

// Closing, rejecting and accepting a QDialog all end here, so the panels stop before the base
// class hides the window.
void CDlgRecordPlayback::done(int result) {
    stopAllPanels();
    QDialog::done(result);
}

} // namespace corvexa
