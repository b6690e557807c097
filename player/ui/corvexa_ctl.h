// CCorvexaCtl: one playback panel. It owns a video window, a playback
// engine, a snapshot object, five skinned buttons, the position slider and
// the file-name and time labels, and receives every decoded picture of its
// engine.
//
// Threads: the engine's worker thread calls the IEngineOwner methods. Slider
// and label updates are posted to the GUI thread; decoded pictures are
// converted on the worker thread into the picture buffer under the picture
// lock, and the GUI thread copies the latest one out after a queued notice.
// The GUI thread never holds a lock while it waits for the worker thread.
#pragma once

#include "ccorvexa.h"
#include "dialog_font_scaler.h"
#include "engine_interfaces.h"
#include "picture_handoff.h"
#include "snapshot_dlg.h"

#include <QColor>
#include <QWidget>

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>

class QLabel;

namespace corvexa {

class CPipeSound;
class CVideoScreenSimple;
class CxSkinButton;
class CProSliderCtrl;

// The Open dialog's filter: recordings by their extension in any case (files
// copied from other systems are often named .MSD), as a pattern every file
// dialog matches case-sensitively.
QString recordingFileFilter();

// The first argument of panelEvent.
enum PanelEventKind : int { kPanelDoubleClicked = 0, kPanelStopped = 1 };

class CCorvexaCtl final : public QWidget, public IEngineOwner, private IPictureDrawTarget {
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

    // Commands, as the buttons give them.
    void Play();
    void Pause();
    void Stop();
    void Open(); // asks for a file, then loads it
    bool loadFile(const QString& path);
    void Snapshot();
    void Seek(); // the slider was released
    void dragStart();
    // Stops sound and engine for good, before the window goes.
    void shutdown();

    // IEngineOwner (worker thread unless noted).
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                          uint32_t milliseconds) override;
    int32_t playerState() const override { return m_playerState.load(); }
    std::mutex& sliderLock() override { return m_sliderLock; }
    bool sliderDragging() const override { return m_dragging; }
    void postSliderPosition(int position) override;
    void postTimeLabel(const std::string& text) override;
    void storeHeaderCopy(const uint8_t* header88) override;
    TotalDuration totalDuration() const override;

    // For the main window, tools and tests.
    CCorvexa& engine() { return *m_engine; }
    CVideoScreenSimple* videoScreen() const { return m_video; }
    CProSliderCtrl* slider() const { return m_slider; }
    QLabel* fileNameLabel() const { return m_fileNameLabel; }
    QLabel* timeLabel() const { return m_timeLabel; }
    CxSkinButton* button(int id) const;
    SnapShotDlg& snapshot() { return m_snapshot; }
    const CDialogFontScaler& scaler() const { return m_scaler; }
    bool dragFlag();
    LastPicture lastPicture() { return m_handoff.lastPicture(); }

signals:
    void panelEvent(int kind, int index);

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    void setUpSlider();
    void setUpButtons();
    void layoutControls();
    // IPictureDrawTarget (worker thread): both only post a notice.
    void DrawPicture(int width, int height, const uint8_t* bgr) override;
    void ShowBlank() override;
    void showLatestPicture();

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
    CDialogFontScaler m_scaler;
    bool m_videoAttached = false;

    // Read by the worker on every tick without a lock.
    std::atomic<int32_t> m_playerState{kPlayerNoFile};
    // Bumped after the worker has stopped, so that updates it posted before are dropped.
    std::atomic<uint64_t> m_generation{0};

    std::mutex m_sliderLock;
    bool m_dragging = false; // guarded by m_sliderLock

    std::unique_ptr<uint8_t[]> m_pictureBuffer; // contents under the hand-off's picture lock
    PictureHandoff m_handoff;
    std::atomic<bool> m_pictureNoticePending{false};

    mutable std::mutex m_headerLock;
    std::array<uint8_t, kHeaderCopySize> m_headerCopy{}; // guarded by m_headerLock
    TotalDuration m_duration;                            // guarded by m_headerLock

    SnapShotDlg m_snapshot;
    std::unique_ptr<CPipeSound> m_sound; // the engine's audio pipe, outlives the engine
    std::unique_ptr<CCorvexa> m_engine;  // last member: stopped first in the destructor
};

} // namespace corvexa
