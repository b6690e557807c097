// CTimelineWidget: the thin bar under a panel's slider that shows the
// recording's timeline (timeline_model.h): video seconds in the slider's fill
// green, brighter where the camera spent more bytes (activity), sound-only
// seconds, gaps, damage, motion as a stripe along the top, and the playing
// position as a line in the thumb's yellow.
//
// The timeline is built off the GUI thread from the recording's records and
// posted back with a queued call; until then the bar draws "building". A
// click asks for the time under the pointer (timeRequested); the wheel zooms
// from the whole span down to one minute around the pointer; hovering shows
// the date-time under the pointer (local time) and a small picture of the
// nearest key frame, decoded off the GUI thread by the player's decoders and
// kept in a small cache.
//
// Lanes: the same widget draws several recordings on one time axis, one lane
// each from top to bottom (panels in step share one bar). A lane is a built
// timeline taken from another bar (builtLane) and placed on the bar's time
// by its offset; hovering a lane shows that lane's key frame.
//
// Threads: a one-thread pool owned by the widget builds timelines and decodes
// key frames; each result is posted to the widget and dropped when its
// recording is no longer shown. The destructor waits for the pool, so no
// task outlives the widget.
#pragma once

#include "player/panel/timeline_model.h"

#include <QImage>
#include <QThreadPool>
#include <QWidget>

#include <cstdint>
#include <list>
#include <memory>
#include <utility>
#include <vector>

class QLabel;

namespace corvexa {

struct TimelineSource;

// A built timeline placed on a bar: its recorded time + offsetMs is the
// bar's time. number (a panel's, from 1) leads the hover text; 0: none.
struct TimelineLane {
    std::shared_ptr<const TimelineSource> source;
    std::shared_ptr<const TimelineModel> model;
    int64_t offsetMs = 0;
    int number = 0;
};

class CTimelineWidget final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CTimelineWidget)

public:
    // The narrowest view: one minute.
    static constexpr qint64 kMinSpanMs = 60000;
    static constexpr int kThumbnailWidth = 160;
    static constexpr size_t kThumbnailCacheSize = 32;

    explicit CTimelineWidget(QWidget* parent = nullptr);
    ~CTimelineWidget() override;

    // Starts building the timeline of the recording at path (off the GUI
    // thread); the bar draws "building" until it arrives. An empty path clears it.
    void setRecording(const QString& path);
    void clear() { setRecording(QString()); }
    bool isBuilding() const { return m_building; }
    // Null while building or without a recording.
    const TimelineModel* model() const { return m_built.model.get(); }
    // What setRecording built (empty while building), for another bar's lanes.
    TimelineLane builtLane() const { return m_built; }

    // Draws these lanes (those with a model) instead of a recording of its own.
    void setLanes(std::vector<TimelineLane> lanes);
    const std::vector<TimelineLane>& lanes() const { return m_lanes; }
    // The lane drawn at y; -1 without lanes.
    int laneAtY(int y) const;

    // The playing position on the bar's time (ms since 1970); -1 for none.
    void setPlayingTime(qint64 recordedMs);
    qint64 playingTime() const { return m_playingMs; }

    // The view: the bar's times [viewStartMs, viewStartMs + viewSpanMs) across the width.
    qint64 viewStartMs() const { return m_viewStartMs; }
    qint64 viewSpanMs() const { return m_viewSpanMs; }
    // The time under x, and the x of a time.
    qint64 timeAtX(double x) const;
    double xForTime(qint64 recordedMs) const;
    // Zooms by factor (above 1: in) keeping the time under x where it is.
    void zoomAt(double x, double factor);

    // The hover popup (for tests): its text, and its picture once decoded.
    QWidget* hoverTip() const;
    QString hoverText() const { return m_hoverText; }
    QImage hoverPicture() const { return m_hoverPicture; }

signals:
    // A click asked for this time on the bar (ms since 1970: second * 1000 + ms).
    void timeRequested(qint64 recordedMs);
    // The timeline arrived (or the recording had none).
    void timelineBuilt();
    // A key frame's picture was decoded and cached.
    void thumbnailReady(qint64 keyFrameOffset);

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

private:
    struct Thumbnail {
        std::shared_ptr<const TimelineSource> source;
        int64_t offset = -1;
        QImage picture;
    };

    void applyBuilt(uint64_t generation, std::shared_ptr<const TimelineSource> source,
                    std::shared_ptr<const TimelineModel> model);
    void applyThumbnail(const std::shared_ptr<const TimelineSource>& source, int64_t offset,
                        QImage picture);
    bool showsSource(const TimelineSource* source) const;
    void showHover(const QPoint& position);
    void hideHover();
    void requestThumbnail(const TimelineLane& lane, const TimelineKeyFrame& keyFrame);
    const QImage* cachedThumbnail(const TimelineSource* source, int64_t offset);
    // The lanes' whole span on the bar's time: [first, second).
    std::pair<qint64, qint64> span() const;
    void clampView();
    void showWholeSpan();

    QThreadPool m_pool; // one thread: builds and thumbnails
    uint64_t m_generation = 0;
    bool m_building = false;
    TimelineLane m_built;              // this bar's own recording
    std::vector<TimelineLane> m_lanes; // what is drawn
    qint64 m_playingMs = -1;
    qint64 m_viewStartMs = 0;
    qint64 m_viewSpanMs = 0;

    // Decoded key frames, most recently used first.
    std::list<Thumbnail> m_thumbnails;
    bool m_thumbnailPending = false; // one decode at a time
    int64_t m_hoverKeyFrame = -1;    // the key frame the popup wants
    QImage m_hoverPicture;
    QString m_hoverText; // empty while the popup is hidden
    QPoint m_hoverPosition;
    QLabel* m_tip = nullptr; // the hover popup (a tool-tip window)
};

} // namespace corvexa
