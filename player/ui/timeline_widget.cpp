#include "player/ui/timeline_widget.h"

#include "player/engine/recording_loader.h"
#include "player/engine/video_decoders.h"
#include "player/video/yuv_to_bgr.h"

#include <QDateTime>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

namespace corvexa {

// The recording as the pool's tasks read it: the timeline loads (maps) the
// file itself, since the panel's engine lets go of its recording on Stop and
// Open while a task may still be decoding. The mapping shares the page cache
// with the engine's, so the bytes are not held twice.
struct TimelineSource {
    LoadedRecording recording;
    RecordingHeader header;
};

namespace {

// The skin's colours: the panel's background, the slider's fill green and
// its thumb's yellow, the slider's own default fill for sound.
const QColor kBackground(32, 32, 32);
const QColor kGap(60, 60, 60);
const QColor kVideoQuiet(0, 96, 0);
const QColor kVideoBusy(96, 230, 96);
const QColor kSoundOnly(102, 102, 204);
const QColor kDamaged(210, 40, 40);
const QColor kMotion(255, 140, 0);
const QColor kPosition(255, 255, 0);
const QColor kBuilding(90, 90, 90);
const QColor kTipBackground(64, 128, 128); // the snapshot popup's
const QColor kTipText(255, 255, 255);

constexpr double kWheelStepFactor = 1.5; // zoom per wheel notch
constexpr int kMaxFramesForPicture = 16; // frames fed after a key frame until a picture comes

QColor videoColour(float activity) {
    // A median second sits a third of the way up; four times the median is the brightest.
    const double t = std::clamp(static_cast<double>(activity) / 4.0 + 1.0 / 12.0, 0.0, 1.0);
    auto mix = [t](int a, int b) { return static_cast<int>(std::lround(a + (b - a) * t)); };
    return QColor(mix(kVideoQuiet.red(), kVideoBusy.red()),
                  mix(kVideoQuiet.green(), kVideoBusy.green()),
                  mix(kVideoQuiet.blue(), kVideoBusy.blue()));
}

QColor kindColour(const TimelineColumn& column) {
    switch (column.kind) {
    case TimelineKind::Video:
        return videoColour(column.activity);
    case TimelineKind::SoundOnly:
        return kSoundOnly;
    case TimelineKind::Damaged:
        return kDamaged;
    case TimelineKind::Gap:
        break;
    }
    return kGap;
}

// Takes the first picture a decoder gives, converted and scaled down.
class ThumbnailSink final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t, uint32_t) override {
        if (!picture.isNull() || p.width <= 0 || p.height <= 0)
            return true;
        std::vector<uint8_t> bgr(static_cast<size_t>(p.width) * p.height * 3);
        ConvertYuv420ToBgr24(bgr.data(), p.width, p.y, p.u, p.v, p.yStride, p.uStride, p.width,
                             p.height);
        const QImage full(bgr.data(), p.width, p.height, p.width * 3, QImage::Format_BGR888);
        picture = full.scaledToWidth(std::min(p.width, CTimelineWidget::kThumbnailWidth),
                                     Qt::SmoothTransformation);
        return true;
    }
    QImage picture;
};

// Decodes the key frame at offset (and, for decoders that hold pictures
// back, the frames after it in its second) until a picture comes.
QImage decodeKeyFrame(const TimelineSource& source, int64_t offset) {
    ThumbnailSink sink;
    const RecordingHeader& h = source.header;
    const auto decoder = playerVideoDecoderFactory().open(h.videoCodecTag, h.width, h.height, sink);
    if (!decoder)
        return {};
    const RecordingView view = source.recording.view();
    bool first = true;
    for (int fed = 0; isLink(offset) && sink.picture.isNull() && fed < kMaxFramesForPicture;
         ++fed) {
        const auto frame = readVideoFrameRecord(view, offset);
        if (!frame || frame->magic != kRecordMagic || !frame->payload)
            break;
        decoder->decode(frame->payload, frame->length, 0, frame->milliseconds, first);
        first = false;
        if (frame->nextVideo <= offset)
            break;
        offset = frame->nextVideo;
    }
    return sink.picture;
}

QString localDateTime(qint64 recordedMs) {
    return QDateTime::fromMSecsSinceEpoch(recordedMs)
        .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

} // namespace

CTimelineWidget::CTimelineWidget(QWidget* parent) : QWidget(parent) {
    m_pool.setMaxThreadCount(1);
    setMouseTracking(true);
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_tip = new QLabel(this, Qt::ToolTip | Qt::FramelessWindowHint);
    m_tip->setAutoFillBackground(true);
    QPalette colours = m_tip->palette();
    colours.setColor(QPalette::Window, kTipBackground);
    m_tip->setPalette(colours);
    m_tip->hide();
}

CTimelineWidget::~CTimelineWidget() {
    m_pool.clear();
    m_pool.waitForDone();
}

void CTimelineWidget::setRecording(const QString& path) {
    ++m_generation;
    m_pool.clear(); // tasks for the previous recording that have not started
    m_built = {};
    m_lanes.clear();
    m_thumbnails.clear();
    m_thumbnailPending = false;
    m_playingMs = -1;
    m_viewStartMs = m_viewSpanMs = 0;
    hideHover();
    m_building = !path.isEmpty();
    update();
    if (!m_building)
        return;
    const uint64_t generation = m_generation;
    const std::string file = path.toStdString();
    m_pool.start([this, generation, file] {
        auto source = std::make_shared<TimelineSource>();
        std::shared_ptr<const TimelineModel> model;
        if (LoadRecording(file, source->recording).loaded) {
            if (const auto header = readRecordingHeader(source->recording.view()))
                source->header = *header;
            model = std::make_shared<TimelineModel>(buildTimeline(source->recording.view()));
        }
        // Queued: the widget applies it on the GUI thread; the destructor
        // waits for this task, so the widget is still there.
        QMetaObject::invokeMethod(
            this,
            [this, generation, source = std::shared_ptr<const TimelineSource>(std::move(source)),
             model] { applyBuilt(generation, source, model); },
            Qt::QueuedConnection);
    });
}

void CTimelineWidget::applyBuilt(uint64_t generation, std::shared_ptr<const TimelineSource> source,
                                 std::shared_ptr<const TimelineModel> model) {
    if (generation != m_generation)
        return; // another recording came in meanwhile
    m_building = false;
    if (model && !model->empty()) {
        m_built = {std::move(source), std::move(model), 0, 0};
        m_lanes = {m_built};
        showWholeSpan();
    }
    update();
    emit timelineBuilt();
}

void CTimelineWidget::setLanes(std::vector<TimelineLane> lanes) {
    std::erase_if(lanes,
                  [](const TimelineLane& lane) { return !lane.model || lane.model->empty(); });
    const auto [oldStart, oldEnd] = span();
    const bool wasWhole =
        m_lanes.empty() || (m_viewStartMs == oldStart && m_viewSpanMs == oldEnd - oldStart);
    m_lanes = std::move(lanes);
    // Pictures of recordings no longer shown go; the mapping goes with them.
    m_thumbnails.remove_if([this](const Thumbnail& t) { return !showsSource(t.source.get()); });
    if (wasWhole)
        showWholeSpan();
    else
        clampView();
    if (m_tip->isVisible())
        showHover(m_hoverPosition);
    update();
}

bool CTimelineWidget::showsSource(const TimelineSource* source) const {
    return std::any_of(m_lanes.begin(), m_lanes.end(),
                       [source](const TimelineLane& lane) { return lane.source.get() == source; });
}

std::pair<qint64, qint64> CTimelineWidget::span() const {
    if (m_lanes.empty())
        return {0, 0};
    qint64 start = std::numeric_limits<qint64>::max();
    qint64 end = std::numeric_limits<qint64>::min();
    for (const TimelineLane& lane : m_lanes) {
        start = std::min<qint64>(start, lane.model->startMs() + lane.offsetMs);
        end = std::max<qint64>(end, lane.model->endMs() + lane.offsetMs);
    }
    return {start, end};
}

void CTimelineWidget::showWholeSpan() {
    const auto [start, end] = span();
    m_viewStartMs = start;
    m_viewSpanMs = end - start;
}

int CTimelineWidget::laneAtY(int y) const {
    if (m_lanes.empty())
        return -1;
    const int count = static_cast<int>(m_lanes.size());
    const int h = std::max(height(), 1);
    return std::clamp(static_cast<int>(static_cast<qint64>(y) * count / h), 0, count - 1);
}

void CTimelineWidget::setPlayingTime(qint64 recordedMs) {
    if (recordedMs == m_playingMs)
        return;
    // The columns of the old and new line, held to just outside the widget: a
    // time far outside the view (or none yet) would not fit an int.
    const auto column = [this](qint64 ms) {
        const double x = std::floor(xForTime(ms));
        return static_cast<int>(std::clamp(x, -2.0, static_cast<double>(width()) + 2.0));
    };
    const int before = column(m_playingMs);
    const int after = column(recordedMs);
    m_playingMs = recordedMs;
    if (before != after) {
        update(QRect(before - 1, 0, 3, height()));
        update(QRect(after - 1, 0, 3, height()));
    }
}

qint64 CTimelineWidget::timeAtX(double x) const {
    if (width() <= 0)
        return m_viewStartMs;
    return m_viewStartMs + static_cast<qint64>(std::floor(x * static_cast<double>(m_viewSpanMs) /
                                                          static_cast<double>(width())));
}

double CTimelineWidget::xForTime(qint64 recordedMs) const {
    if (m_viewSpanMs <= 0)
        return -1;
    return static_cast<double>(recordedMs - m_viewStartMs) * width() /
           static_cast<double>(m_viewSpanMs);
}

void CTimelineWidget::clampView() {
    if (m_lanes.empty())
        return;
    const auto [start, end] = span();
    const qint64 whole = end - start;
    m_viewSpanMs = std::clamp<qint64>(m_viewSpanMs, std::min(kMinSpanMs, whole), whole);
    m_viewStartMs = std::clamp<qint64>(m_viewStartMs, start, end - m_viewSpanMs);
}

void CTimelineWidget::zoomAt(double x, double factor) {
    if (m_lanes.empty() || width() <= 0 || factor <= 0)
        return;
    // The exact time under x, not the pixel's start, so repeated zooms do not drift.
    const double anchor =
        static_cast<double>(m_viewStartMs) + x * static_cast<double>(m_viewSpanMs) / width();
    m_viewSpanMs = static_cast<qint64>(std::llround(static_cast<double>(m_viewSpanMs) / factor));
    clampView();
    m_viewStartMs =
        static_cast<qint64>(std::llround(anchor - x * static_cast<double>(m_viewSpanMs) / width()));
    clampView();
    update();
}

void CTimelineWidget::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const int w = width();
    const int h = height();
    painter.fillRect(rect(), kBackground);
    if (m_building) {
        // "Building": grey dashes until the timeline arrives.
        for (int x = 0; x < w; x += 6)
            painter.fillRect(x, 0, 3, h, kBuilding);
        return;
    }
    // Lanes from top to bottom, a row of background between them when there is room.
    const int count = static_cast<int>(m_lanes.size());
    for (int i = 0; i < count; ++i) {
        const TimelineLane& lane = m_lanes[static_cast<size_t>(i)];
        const int top = i * h / count;
        const int bottom = (i + 1) * h / count - (count > 1 && h / count >= 4 ? 1 : 0);
        const int laneHeight = bottom - top;
        if (laneHeight <= 0)
            continue;
        const int motionRows = laneHeight >= 5 ? 2 : 1;
        const qint64 laneStart = lane.model->startMs() + lane.offsetMs;
        const qint64 laneEnd = lane.model->endMs() + lane.offsetMs;
        for (int x = 0; x < w; ++x) {
            const qint64 from = timeAtX(x);
            const qint64 to = timeAtX(x + 1);
            if (to <= laneStart || from >= laneEnd)
                continue; // no footage of this lane here: the background
            const TimelineColumn column =
                lane.model->column(from - lane.offsetMs, to - lane.offsetMs);
            painter.fillRect(x, top, 1, laneHeight, kindColour(column));
            if (column.motion)
                painter.fillRect(x, top, 1, motionRows, kMotion);
        }
    }
    if (m_playingMs >= 0) {
        const double x = xForTime(m_playingMs);
        if (x >= 0 && x < w)
            painter.fillRect(static_cast<int>(x), 0, 1, h, kPosition);
    }
}

void CTimelineWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && !m_lanes.empty())
        emit timeRequested(timeAtX(event->position().x()));
    QWidget::mousePressEvent(event);
}

void CTimelineWidget::mouseMoveEvent(QMouseEvent* event) {
    showHover(event->position().toPoint());
    QWidget::mouseMoveEvent(event);
}

void CTimelineWidget::leaveEvent(QEvent* event) {
    hideHover();
    QWidget::leaveEvent(event);
}

void CTimelineWidget::wheelEvent(QWheelEvent* event) {
    const double notches = event->angleDelta().y() / 120.0;
    if (m_lanes.empty() || notches == 0) {
        event->ignore();
        return;
    }
    zoomAt(event->position().x(), std::pow(kWheelStepFactor, notches));
    if (m_tip->isVisible())
        showHover(m_hoverPosition);
    event->accept();
}

// --- Hover -------------------------------------------------------------------

QWidget* CTimelineWidget::hoverTip() const {
    return m_tip;
}

void CTimelineWidget::showHover(const QPoint& position) {
    m_hoverPosition = position;
    QString text;
    m_hoverPicture = QImage();
    m_hoverKeyFrame = -1;
    if (m_building) {
        text = tr("building");
    } else if (!m_lanes.empty()) {
        const TimelineLane& lane = m_lanes[static_cast<size_t>(laneAtY(position.y()))];
        const qint64 ms = timeAtX(position.x());
        text = localDateTime(ms);
        if (lane.number > 0)
            text = QStringLiteral("%1  %2").arg(lane.number).arg(text);
        if (const auto key = lane.model->nearestKeyFrame(ms - lane.offsetMs)) {
            m_hoverKeyFrame = key->offset;
            if (const QImage* cached = cachedThumbnail(lane.source.get(), key->offset))
                m_hoverPicture = *cached;
            else
                requestThumbnail(lane, *key);
        }
    } else {
        hideHover();
        return;
    }
    // The popup: the picture (when there is one) over the date-time.
    const QFontMetrics metrics(m_tip->font());
    const int textHeight = metrics.height() + 4;
    const int tipWidth = std::max(metrics.horizontalAdvance(text) + 8, m_hoverPicture.width());
    QPixmap face(tipWidth, m_hoverPicture.height() + textHeight);
    face.fill(kTipBackground);
    {
        QPainter painter(&face);
        painter.drawImage((tipWidth - m_hoverPicture.width()) / 2, 0, m_hoverPicture);
        painter.setPen(kTipText);
        painter.setFont(m_tip->font());
        painter.drawText(QRect(0, m_hoverPicture.height(), tipWidth, textHeight), Qt::AlignCenter,
                         text);
    }
    m_tip->setPixmap(face);
    m_hoverText = text;
    m_tip->resize(face.size());
    const QPoint global = mapToGlobal(QPoint(position.x(), 0));
    m_tip->move(global.x() - face.width() / 2, global.y() - face.height() - 4);
    m_tip->show();
}

void CTimelineWidget::hideHover() {
    m_hoverKeyFrame = -1;
    m_hoverPicture = QImage();
    m_hoverText.clear();
    if (m_tip)
        m_tip->hide();
}

const QImage* CTimelineWidget::cachedThumbnail(const TimelineSource* source, int64_t offset) {
    const auto hit = std::find_if(m_thumbnails.begin(), m_thumbnails.end(),
                                  [source, offset](const Thumbnail& t) {
                                      return t.source.get() == source && t.offset == offset;
                                  });
    if (hit == m_thumbnails.end())
        return nullptr;
    m_thumbnails.splice(m_thumbnails.begin(), m_thumbnails, hit); // most recently used first
    return &m_thumbnails.front().picture;
}

void CTimelineWidget::requestThumbnail(const TimelineLane& lane, const TimelineKeyFrame& keyFrame) {
    // One decode at a time: a pointer moving fast asks again when it settles.
    if (!lane.source || m_thumbnailPending)
        return;
    m_thumbnailPending = true;
    const int64_t offset = keyFrame.offset;
    m_pool.start([this, offset, source = lane.source] {
        QImage picture = decodeKeyFrame(*source, offset);
        // The source travels with the picture: while it lives, no other
        // recording can take its address.
        QMetaObject::invokeMethod(
            this,
            [this, offset, source, picture = std::move(picture)] {
                applyThumbnail(source, offset, picture);
            },
            Qt::QueuedConnection);
    });
}

void CTimelineWidget::applyThumbnail(const std::shared_ptr<const TimelineSource>& source,
                                     int64_t offset, QImage picture) {
    m_thumbnailPending = false;
    if (!showsSource(source.get()))
        return; // another recording came in meanwhile
    m_thumbnails.push_front({source, offset, std::move(picture)});
    if (m_thumbnails.size() > kThumbnailCacheSize)
        m_thumbnails.pop_back();
    emit thumbnailReady(offset);
    // The popup is still up: show the picture it wants, or ask for it now.
    if (m_tip->isVisible())
        showHover(m_hoverPosition);
}

} // namespace corvexa
