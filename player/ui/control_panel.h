// CCorvexaCtl: one playback panel on screen. It owns a video window, five
// skinned buttons, the position slider, the file-name and time labels, the
// snapshot object and the panel's sound pipe, and forwards every command to
// its PanelSession, which holds the panel's rules, state and engine. It shows
// what the session tells it (IPanelView).
//
// Threads: the session posts the engine's reports (slider, labels, pictures)
// to the GUI thread as queued calls; everything here runs on the GUI thread.
#pragma once

#include "player/panel/panel_session.h"
#include "player/snapshot/snapshot_saver.h"
#include "player/ui/dialog_font_scaler.h"

#include <QColor>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QLabel;

namespace corvexa {

class CPipeSound;
class CVideoScreenSimple;
class CxSkinButton;
class CProSliderCtrl;
class CTimelineWidget;

// The Open dialog's filter: recordings by their extension in any case (files
// copied from other systems are often named .MSD), as a pattern every file
// dialog matches case-sensitively.
QString recordingFileFilter();

// The first argument of panelEvent.
enum PanelEventKind : int { kPanelDoubleClicked = 0, kPanelStopped = 1 };

class CCorvexaCtl final : public QWidget, private IPanelView {
    Q_OBJECT
    Q_DISABLE_COPY(CCorvexaCtl)

public:
    // The picture buffer becomes the panel's; a null one makes it refuse every picture.
    CCorvexaCtl(QWidget* parent, int index, std::unique_ptr<uint8_t[]> pictureBuffer);
    ~CCorvexaCtl() override;

    // Where the panel belongs in its parent; applied at once.
    void setPanelRect(const QRect& rect);
    QRect panelRect() const { return m_panelRect; }
    int index() const { return m_index; }

    // Commands, as the buttons give them; each goes to the session.
    void Play();
    void Pause();
    void Stop() { m_session->Stop(); } // reports through stopped()
    // Play when loaded or paused, Pause when playing: the Space key.
    void togglePlayPause();
    void Open(); // asks for a file, then loads it
    bool loadFile(const QString& path);
    // The Open dialog starts here when set (the last recording's folder).
    void setOpenFolder(const QString& folder) { m_openFolder = folder; }
    void Snapshot() { m_session->Snapshot(); }
    void Seek(); // the slider was released
    // Exact navigation through the session: deltaMs from the picture on
    // screen, frame steps (which pause), a recorded time (ms since 1970).
    void seekBy(int64_t deltaMs);
    void stepFrames(int count);
    void goToTime(int64_t recordedMs);

    // While panels play in step, their commands act on the group: the handler
    // gets each command (with its value: frames, ms, speed steps or slider
    // position) and returns true when it carried it out. Without one, or when
    // it returns false, the command goes to this panel alone.
    enum class GroupCommand { Play, Pause, Step, SeekBy, GoTo, Speed, NormalSpeed, SliderSeek };
    void setGroupHandler(std::function<bool(GroupCommand, int64_t)> handler) {
        m_groupHandler = std::move(handler);
    }
    // Texts the window adds over the picture: the panel's clock offset at the
    // top left, and the "no recording at this time" notice (dimming the
    // picture) while the group's clock is outside this panel's footage.
    void setGroupTexts(const QString& offset, bool noRecording);
    // Playback speed: `steps` halvings (< 0) or doublings (> 0) from the
    // current speed, within 1/8x to 16x; resetSpeed goes back to 1x. The
    // picture area shows the speed when it is not 1x.
    void changeSpeed(int steps);
    void resetSpeed();
    // The recorded date and time of the picture, at the picture's top right.
    void setDateTimeShown(bool shown);
    bool dateTimeShown() const { return m_dateTimeShown; }
    // The motion areas of the camera record stream outlined over the picture.
    void setMotionAreasShown(bool shown);
    bool motionAreasShown() const;
    void dragStart() { m_session->beginSliderDrag(); }
    // Stops sound and engine for good, before the window goes.
    void shutdown() { m_session->shutdown(); }

    int32_t playerState() const { return m_session->playerState(); }

    // For the main window, tools and tests.
    PanelSession& session() { return *m_session; }
    CCorvexa& engine() { return m_session->engine(); }
    CVideoScreenSimple* videoScreen() const { return m_video; }
    CProSliderCtrl* slider() const { return m_slider; }
    CTimelineWidget* timeline() const { return m_timeline; }
    QLabel* fileNameLabel() const { return m_fileNameLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    CxSkinButton* button(int id) const;
    SnapShotDlg& snapshot() { return m_snapshot; }
    const CDialogFontScaler& scaler() const { return m_scaler; }
    bool dragFlag() { return m_session->sliderDragging(); }
    // The frame of the selected panel, drawn when more than one panel shows.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }
    LastPicture lastPicture() { return m_session->lastPicture(); }

signals:
    void panelEvent(int kind, int index);
    // A recording was loaded into the panel (for the recent files).
    void recordingOpened(const QString& path);
    // A mouse button went down anywhere in the panel.
    void pressed(int index);
    // A command may have started or ended playing (Stop reports through panelEvent).
    void playerStateChanged(int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void setUpSlider();
    void updateOverlay();
    bool toGroup(GroupCommand command, int64_t value);
    void setUpButtons();
    void layoutControls();
    // The timeline asked for a recorded time (ms since 1970).
    void goToRecordedTime(qint64 recordedMs);

    // IPanelView (GUI thread; post from any thread).
    void post(std::function<void()> task) override;
    void showSliderPosition(int position) override;
    void showSliderFill(int extent) override;
    void showTimeLabel(const std::string& text) override;
    void showFileName(const std::string& name) override;
    void showBlank() override;
    void showLatestPicture() override;
    void showMessage(MessageIcon icon, const std::string& text) override;
    bool saveSnapshot(const SnapshotPicture& picture) override;
    void stopped() override;

    int m_index;
    QRect m_panelRect;
    QColor m_backgroundColour{32, 32, 32};
    CVideoScreenSimple* m_video;
    QLabel* m_fileNameLabel;
    QLabel* m_timeLabel;
    CxSkinButton* m_play;
    CxSkinButton* m_pause;
    CxSkinButton* m_stop;
    CProSliderCtrl* m_slider;
    CxSkinButton* m_snapshotButton;
    CxSkinButton* m_open;
    CTimelineWidget* m_timeline; // under the slider
    CDialogFontScaler m_scaler;
    bool m_videoAttached = false;
    bool m_highlighted = false;
    bool m_dateTimeShown = true;
    std::function<bool(GroupCommand, int64_t)> m_groupHandler;
    QString m_groupOffsetText;
    QString m_openFolder;

    SnapShotDlg m_snapshot;
    std::unique_ptr<CPipeSound> m_sound;     // the engine's audio pipe, outlives the session
    std::unique_ptr<PanelSession> m_session; // last member: stopped first in the destructor
};

} // namespace corvexa
