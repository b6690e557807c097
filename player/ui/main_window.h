// CDlgRecordPlayback: the main window. Four playback panels share one video
// area, shown either one at a time or as a 2 x 2 grid; two skinned buttons
// and double-clicks on a panel switch between the layouts.
//
// The current panel is the one keys act on: a press anywhere in a panel makes
// it current, and in four panels it wears a frame in the skin's yellow. The
// selected panel is the one the one-panel layout shows (a double-click or the
// `1` key chooses it; the layout button shows the last one chosen so). The
// keys come from the key table (key_bindings.h) as window shortcuts, so they
// reach the window whichever child has the focus. Escape never closes the
// window: it leaves full screen or closes the key overlay.
#pragma once

#include "player/engine/system_clock.h"
#include "player/panel/sync_group.h"
#include "player/ui/control_panel.h"
#include "player/ui/dialog_font_scaler.h"
#include "player/ui/key_bindings.h"

#include <QDialog>
#include <QPointer>
#include <QRect>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

class QLabel;
class QMenu;
class QMimeData;
class QTimer;

namespace corvexa {

class CCorvexaCtl;
class CDlgExport;
class CKeyOverlay;
class CTimelineWidget;
class CxSkinButton;
class PlayerSettings;
class ScreenSaverInhibitor;

// The local .msd files (extension in any case) among dropped URLs, in order.
QStringList droppedRecordings(const QMimeData& data);

class CDlgRecordPlayback final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(CDlgRecordPlayback)

public:
    static constexpr int kPanelCount = 4;

    // Without settings the window keeps nothing between runs (tests); the
    // player passes the user's. settings must outlive the window.
    explicit CDlgRecordPlayback(QWidget* parent = nullptr, PlayerSettings* settings = nullptr);
    ~CDlgRecordPlayback() override;

    int layout() const { return m_layout; }
    int selectedPanel() const { return m_selectedPanel; }
    int currentPanel() const { return m_currentPanel; }
    bool isPanelFullScreen() const { return m_fullScreen; }
    CKeyOverlay* keyOverlay() const { return m_keyOverlay; }
    CCorvexaCtl* panel(int index) const { return m_panels[index]; }
    CxSkinButton* singleLayoutButton() const { return m_singleButton; }
    CxSkinButton* quadLayoutButton() const { return m_quadButton; }
    // The top-left corner of the video area, in client coordinates.
    QPoint videoAreaOrigin() const;

    void setLayout(int layout);
    void onPanelEvent(int kind, int index);
    // Opens up to four recordings into panels 0 to 3 without playing them;
    // more than one shows the four-panel layout.
    void openRecordings(const QStringList& paths);
    // Opens dropped recordings: the first into panel, the rest into the
    // panels after it (wrapping round), at most four; more than one shows
    // the four-panel layout.
    void openDroppedRecordings(const QStringList& paths, int panel);
    // The panel at a point of the window's client area; -1 outside every panel.
    int panelAt(QPoint point) const;
    void setCurrentPanel(int index);
    // Panels in step (the y key and the clock button): every loaded panel
    // follows one clock in recorded time; their commands act on all.
    void setSynchronised(bool on);
    bool isSynchronised() const { return m_sync->attached(); }
    SyncGroup& syncGroup() { return *m_sync; }
    CxSkinButton* syncButton() const { return m_syncButton; }
    // The panels' one timeline while in step (beside the layout buttons): a
    // lane for each loaded panel on the group's time; the panels' own bars
    // are hidden meanwhile.
    CTimelineWidget* groupTimeline() const { return m_groupTimeline; }
    // Shifts the selected panel's clock offset by frames of its own
    // recording, or by whole seconds.
    void nudgeOffsetFrames(int frames);
    void nudgeOffsetSeconds(int seconds);
    // Goes exactly to a typed time (see parseTypedTime) on the selected
    // panel; false when the text is no time or the panel holds no file.
    bool goToTypedTime(const QString& text);
    // What a key of the key table does.
    void trigger(PlayerAction action);
    void setPanelFullScreen(bool on);
    // The menu of a right-click: recent recordings, snapshot folder and format, the keys.
    void fillMenu(QMenu& menu);
    // Settings changed: every panel's snapshot output follows them.
    void applySettings();
    // Held off while any panel plays.
    ScreenSaverInhibitor& screenSaver() { return *m_screenSaver; }
    // Plays: at least one panel; asks the screen saver to follow.
    void updateScreenSaver();
    // Play on every panel that holds a recording.
    void playAllLoadedPanels();
    // Stops every panel, in index order; the window stays.
    void stopAllPanels();
    // The export marks of a panel, recorded times in ms since 1970 (i / o),
    // cleared when the panel opens another recording.
    struct ExportMarks {
        std::optional<int64_t> inMs, outMs;
    };
    ExportMarks exportMarks(int panel) const { return m_exportMarks[panel]; }
    // The export dialog Ctrl+E opened last; null when none is open.
    CDlgExport* exportDialog() const;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void done(int result) override;
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    void arrangePanels();
    void createShortcuts();
    // i / o: the mark at the recorded time of the current panel's picture.
    void setExportMark(bool in);
    // Asks for a date and time or a time since the start, then goes there.
    void askForTime();
    void showExportMarks(int panel);
    void openExportDialog();

    QLabel* m_videoAreaMarker;
    CxSkinButton* m_singleButton;
    CxSkinButton* m_quadButton;
    CxSkinButton* m_syncButton;
    std::unique_ptr<SteadyEngineClock> m_syncWall; // the engines' own clock
    std::unique_ptr<SyncGroup> m_sync;
    QTimer* m_syncTimer = nullptr; // updates the panels' offsets and notices
    CTimelineWidget* m_groupTimeline = nullptr;
    // The group's side of a panel's command while in step.
    bool groupCommand(int panel, CCorvexaCtl::GroupCommand command, int64_t value);
    // All panels to a time on the group's clock.
    void goToGroupTime(int64_t sharedMs);
    void setOffset(size_t panel, int64_t offsetMs);
    void updateGroupTexts();
    // The group timeline's lanes follow the panels' built timelines and offsets.
    void updateGroupTimeline();
    std::array<CCorvexaCtl*, kPanelCount> m_panels{};
    CKeyOverlay* m_keyOverlay = nullptr;
    PlayerSettings* m_settings;
    ScreenSaverInhibitor* m_screenSaver;
    int m_selectedPanel = 0;
    int m_currentPanel = 0;
    int m_layout = 1;
    // Full screen shows the current panel alone over the whole window; what
    // was before comes back when it ends.
    bool m_fullScreen = false;
    int m_layoutBeforeFullScreen = 1;
    int m_selectedBeforeFullScreen = 0;
    Qt::WindowStates m_windowStateBeforeFullScreen;
    CDialogFontScaler m_scaler;
    std::array<QString, kPanelCount> m_recordingPaths; // what each panel opened last
    std::array<ExportMarks, kPanelCount> m_exportMarks;
    QPointer<CDlgExport> m_exportDialog;
};

} // namespace corvexa
