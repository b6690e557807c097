/*
 * Runs one playback panel: button and slider signals on the GUI thread drive the engine, and the
 * engine's worker calls back with pictures, slider positions and time texts. Pictures pass through
 * the hand-off's buffer with one pending notice at a time; the other updates are queued calls that
 * carry the generation they were posted in. Stop and loadFile first set the state to no file, then
 * halt the engine, then bump the generation, so that what the old run still has queued is dropped.
 * Separate locks guard the picture, the drag flag and the header copy with its duration.
 */
#include "corvexa_ctl.h"

#include "pipe_sound.h"
#include "pro_slider_ctrl.h"
#include "recording_loader.h"
#include "sdl_wave_out.h"
#include "skin_button.h"
#include "ui_messages.h"
#include "video_decoders.h"
#include "video_screen_simple.h"

#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <cstring>

namespace corvexa {

namespace {

const QColor kLabelText(200, 200, 200);
const QColor kThumbColour(255, 255, 0);
const QColor kFillColour(0, 128, 0);
constexpr int kSliderRange = 100;
// A snapshot's name prefix is taken from bytes 4 to 43 of the header copy.
constexpr size_t kDeviceNameOffset = 4;
constexpr size_t kDeviceNameBytes = 40;

QLabel* makeLabel(QWidget* parent, int id, Qt::Alignment alignment) {
    auto* label = new QLabel(parent);
    setControlId(label, id);
    // File and device names are text, never markup.
    label->setTextFormat(Qt::PlainText);
    label->setAlignment(alignment | Qt::AlignVCenter);
    QPalette colours = label->palette();
    colours.setColor(QPalette::WindowText, kLabelText);
    label->setPalette(colours);
    label->setAutoFillBackground(false); // transparent text background
    return label;
}

// One sound-device layer for every panel of the process; each panel opens its own device.
std::shared_ptr<WaveOutBackend> soundDevices() {
    // Created on the first call; the language runs this initialisation once even if several
    // threads get here together.
    static const std::shared_ptr<WaveOutBackend> devices = makeSdlWaveOut();
    return devices;
}

CxSkinButton* makeButton(QWidget* parent, int id) {
    auto* button = new CxSkinButton(parent);
    setControlId(button, id);
    return button;
}

} // namespace

CCorvexaCtl::CCorvexaCtl(QWidget* parent, int index, std::unique_ptr<uint8_t[]> pictureBuffer)
    : QWidget(parent), m_index(index), m_pictureBuffer(std::move(pictureBuffer)),
      m_sound(std::make_unique<CPipeSound>(soundDevices())),
      m_engine(std::make_unique<CCorvexa>()) {
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, m_backgroundColour);
    setPalette(colours);

    // Children in template order: the layout helper matches them in this order.
    m_video = new CVideoScreenSimple(this);
    setControlId(m_video, kIdVideoScreen);
    m_fileNameLabel = makeLabel(this, kIdFileNameLabel, Qt::AlignLeft);
    m_timeLabel = makeLabel(this, kIdTimeLabel, Qt::AlignRight);
    m_play = makeButton(this, kIdPlay);
    m_pause = makeButton(this, kIdPause);
    m_stop = makeButton(this, kIdStop);
    m_slider = new CProSliderCtrl(this);
    setControlId(m_slider, kIdSlider);
    m_snapshotButton = makeButton(this, kIdSnapshot);
    m_open = makeButton(this, kIdOpen);

    // At 96 dots per inch the template's 8 point font becomes 11 pixels high: 8 * 96 / 72 + 0.5 =
    // 11.17, cut to 11. The children must exist and carry their ids by now, since Attach sizes
    // only those it finds.
    m_scaler.Attach(this, panelTemplate(), 96.0);
    setUpSlider();
    setUpButtons();

    // The hand-off gets a bare pointer; the panel keeps the ownership.
    m_handoff.setPictureBuffer(m_pictureBuffer.get());
    m_handoff.setDrawTarget(this);
    m_engine->setOwner(this);
    m_engine->setVideoDecoderFactory(&libavVideoDecoderFactory());
    m_engine->setAudioPipe(m_sound.get());

    connect(m_play, &QAbstractButton::clicked, this, &CCorvexaCtl::Play);
    connect(m_pause, &QAbstractButton::clicked, this, &CCorvexaCtl::Pause);
    connect(m_stop, &QAbstractButton::clicked, this, &CCorvexaCtl::Stop);
    connect(m_open, &QAbstractButton::clicked, this, &CCorvexaCtl::Open);
    connect(m_snapshotButton, &QAbstractButton::clicked, this, &CCorvexaCtl::Snapshot);
    connect(m_slider, &CProSliderCtrl::releasedCapture, this, &CCorvexaCtl::Seek);
    // Every user action on the slider (mouse or keyboard) starts a drag.
    connect(m_slider, &QAbstractSlider::actionTriggered, this, &CCorvexaCtl::dragStart);
    // Qt reports a plain press on the thumb, before any movement, through this signal and not as
    // an action. Without it a posted position could still move the thumb under the user's finger.
    connect(m_slider, &QAbstractSlider::sliderPressed, this, &CCorvexaCtl::dragStart);
}

CCorvexaCtl::~CCorvexaCtl() {
    // The worker has to stop while the locks, labels and hand-off it calls back into still exist.
    shutdown();
}

void CCorvexaCtl::setUpSlider() {
    m_slider->setRange(0, kSliderRange);
    m_slider->setRangeMaximum(kSliderRange);
    m_slider->setBackgroundFill(true);
    m_slider->setValue(0);
    // The fill starts empty; loadFile extends it to the full range once a recording is in.
    m_slider->SetFillExtent(0);
    m_slider->setBackgroundColour(m_backgroundColour);
    m_slider->setThumbColour(kThumbColour);
    m_slider->setFillColour(kFillColour);
}

void CCorvexaCtl::setUpButtons() {
    const struct {
        CxSkinButton* button;
        SkinImages skin;
        const char* tip;
    } buttons[] = {
        {m_play, playButtonSkin(), "播放"},     {m_pause, pauseButtonSkin(), "暫停"},
        {m_open, openButtonSkin(), "自選文件"}, {m_snapshotButton, snapshotButtonSkin(), "拍照"},
        {m_stop, stopButtonSkin(), "停止播放"},
    };
    for (const auto& b : buttons) {
        b.button->setSkin(b.skin);
        b.button->setToolTip(QString::fromUtf8(b.tip));
    }
}

// Gives null for an id that is none of the five buttons, such as the slider's.
CxSkinButton* CCorvexaCtl::button(int id) const {
    switch (id) {
    case kIdPlay:
        return m_play;
    case kIdPause:
        return m_pause;
    case kIdStop:
        return m_stop;
    case kIdSnapshot:
        return m_snapshotButton;
    case kIdOpen:
        return m_open;
    default:
        return nullptr;
    }
}

void CCorvexaCtl::setPanelRect(const QRect& rect) {
    m_panelRect = rect;
    setGeometry(rect);
    // Qt sends no resize event for a mere move and delays it while the panel is hidden, so the
    // layout is done here as well. Running it twice at one size gives the same result.
    layoutControls();
}

// Builds the panel from the bottom up, taking the label and button sizes as they stand: the
// buttons, then the label row, and the video gets the rest. With H = 300, lh = 16 and bh = 40 the
// video is 239 high from y = 1, the labels start at 240 and the buttons at 258.
void CCorvexaCtl::layoutControls() {
    const int W = width();
    const int H = height();
    const int lh = m_fileNameLabel->height();
    const int bw = m_play->width();
    const int bh = m_play->height();

    m_video->setGeometry(1, 1, W - 2, H - lh - bh - 5);
    // Attached once only, after the line above has given the video area its size; later layouts
    // just move it.
    if (!m_videoAttached) {
        m_videoAttached = true;
        m_video->AttachScreen(this);
    }
    // The file name ends at W - 114, exactly where the time label begins, and the time label stops
    // 4 pixels short of the right edge.
    m_fileNameLabel->setGeometry(1, H - lh - bh - 4, W - 115, lh);
    m_timeLabel->setGeometry(W - 114, H - lh - bh - 4, 110, lh);

    const int buttonY = H - bh - 2;
    m_play->move(1, buttonY);
    m_pause->move(bw + 2, buttonY);
    m_stop->move(2 * bw + 3, buttonY);
    m_snapshotButton->move(W - 2 * bw - 1, buttonY);
    m_open->move(W - bw - 1, buttonY);

    // The slider fills the space between Stop and Snapshot, and the choice depends on its present
    // width. With room = 400 and a 300 wide slider the first branch makes it 390; the next pass
    // finds a difference of 10 and keeps 390. If the panel then shrinks to room = 300, the second
    // branch sets 300 and starts 3 pixels further left.
    const int room = W - 6 - 5 * bw;
    const int sliderWidth = m_slider->width();
    const int sliderHeight = m_slider->height();
    if (room > sliderWidth && room - sliderWidth >= 10)
        m_slider->setGeometry(3 * (bw + 2), H - bh + 6, room - 10, sliderHeight);
    else
        m_slider->setGeometry(3 * (bw + 1), H - bh + 6, room, sliderHeight);
}

void CCorvexaCtl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void CCorvexaCtl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(Qt::white, 1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges just outside the given rectangle, so it is
    // shrunk by one to keep them in the widget. The video starts at 1, 1 and leaves this frame
    // visible.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CCorvexaCtl::mouseDoubleClickEvent(QMouseEvent*) {
    emit panelEvent(kPanelDoubleClicked, m_index);
}

// --- Commands ---------------------------------------------------------------

void CCorvexaCtl::Play() {
    const int32_t state = m_playerState.load();
    if (state == kPlayerNoFile || state == kPlayerPlaying)
        return;
    // Set before the engine call, so that the worker, which reads the state on every tick, already
    // finds it playing.
    m_playerState = kPlayerPlaying;
    m_engine->Play();
}

void CCorvexaCtl::Pause() {
    // Unlike Play, a repeated Pause is passed on to the engine.
    if (m_playerState.load() == kPlayerNoFile)
        return;
    m_playerState = kPlayerPaused;
    m_engine->Pause();
}

// Gives the recording up as well: the state is no file afterwards, so Play and Pause do nothing
// until loadFile succeeds again.
void CCorvexaCtl::Stop() {
    m_playerState = kPlayerNoFile;
    m_engine->StopPlayback();
    // Bumping this before the engine has stopped would let the worker post old text under the new
    // number.
    ++m_generation;
    m_fileNameLabel->clear();
    m_timeLabel->clear();
    m_video->ShowBlank();
    // A picture notice may still be queued; showLatestPicture finds no picture then and leaves the
    // screen blank.
    m_handoff.clearLastPicture();
    emit panelEvent(kPanelStopped, m_index);
}

QString recordingFileFilter() {
    return QString::fromUtf8("錄像文件 (*.[mM][sS][dD])");
}

void CCorvexaCtl::Open() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), QString(), recordingFileFilter(), nullptr, QFileDialog::Options());
    // A cancelled dialog gives an empty path, and the current recording goes on undisturbed.
    if (path.isEmpty())
        return;
    loadFile(path);
}

// Returns false after showing the loader's message. The previous recording is given up before the
// new one is read, so a failed load does not go back to it.
bool CCorvexaCtl::loadFile(const QString& path) {
    // The running engine stops before its buffer is replaced.
    m_playerState = kPlayerNoFile;
    m_engine->ResetPlayback();
    ++m_generation;
    m_video->ShowBlank();
    m_handoff.clearLastPicture();
    m_slider->setValue(0);
    m_slider->SetFillExtent(0);
    m_timeLabel->clear();

    const LoadOutcome outcome = LoadRecording(path.toStdString(), *m_engine);
    if (!outcome.loaded) {
        m_playerState = outcome.playerState;
        showMessage(this, outcome.icon == MessageIcon::Error ? BoxIcon::Error : BoxIcon::None,
                    QString::fromStdString(outcome.message));
        return false;
    }
    m_fileNameLabel->setText(QString::fromStdString(outcome.fileName));
    {
        // The worker can reach both values through storeHeaderCopy and totalDuration, hence the
        // lock.
        std::lock_guard lock(m_headerLock);
        m_headerCopy = outcome.headerCopy;
        m_duration = outcome.duration;
    }
    // Loading does not start playback; the engine waits here for Play.
    m_playerState = kPlayerLoaded;
    m_slider->setValue(0);
    m_slider->SetFillExtent(kSliderRange);
    m_timeLabel->setText(QString::fromStdString(outcome.timeLabel));
    return true;
}

// Ends the drag and asks the engine for the new place under one hold of the slider lock, so that
// code holding sliderLock() cannot see the drag over but the seek not yet requested. Without a
// recording or data the drag still ends, but nothing is sought.
void CCorvexaCtl::Seek() {
    std::lock_guard lock(m_sliderLock);
    const int position = m_slider->value();
    m_dragging = false;
    const uint64_t size = m_engine->totalSize();
    if (size > 0 && m_engine->dataLength() > 0)
        m_engine->Seek(CCorvexa::seekTargetForSliderPosition(size, position));
}

// From here until Seek clears the flag, posted positions are dropped, so playback does not pull
// the thumb away from the user.
void CCorvexaCtl::dragStart() {
    std::lock_guard lock(m_sliderLock);
    m_dragging = true;
}

// Takes the lock itself, while sliderDragging() reads the bare flag for a caller that already
// holds it. Calling this one with the lock held would deadlock, as std::mutex is not recursive.
bool CCorvexaCtl::dragFlag() {
    std::lock_guard lock(m_sliderLock);
    return m_dragging;
}

void CCorvexaCtl::Snapshot() {
    {
        // The worker converts new pictures into this same buffer, so it is kept out until
        // SetPicture returns.
        std::lock_guard lock(m_handoff.pictureLock());
        const LastPicture& last = m_handoff.lastPictureLocked();
        if (last.second == 0 || last.width == 0)
            return;
        m_snapshot.SetPicture(m_handoff.pictureBuffer(), last.width, last.height, last.second,
                              last.milliseconds);
    }
    {
        // The picture lock is released before this one is taken, and both are free before
        // SaveSnapshot, so saving holds up neither the worker nor a header update.
        std::lock_guard lock(m_headerLock);
        m_snapshot.SetNamePrefix(m_headerCopy.data() + kDeviceNameOffset, kDeviceNameBytes);
    }
    // A point 20 pixels left of the panel's centre, in screen coordinates: a 400 by 300 panel
    // gives 180, 150 before the mapping.
    const QPoint centre = mapToGlobal(QPoint((width() >> 1) - 20, height() >> 1));
    m_snapshot.SaveSnapshot(centre.x(), centre.y());
}

// Leaves the widgets alone and emits no event, unlike Stop. The destructor calls it again after an
// explicit shutdown, so the engine has to accept a second StopPlayback.
void CCorvexaCtl::shutdown() {
    m_playerState = kPlayerNoFile;
    if (m_engine)
        m_engine->StopPlayback(); // sound first, then the worker thread and the recording
    ++m_generation;
}

// --- Pictures ---------------------------------------------------------------

bool CCorvexaCtl::OnDecodedPicture(const PictureDescriptor& picture, uint32_t second,
                                   uint32_t milliseconds) {
    // Only the U stride is handed on, so the U and V planes must share it.
    return m_handoff.OnDecodedPicture(picture.width, picture.height, picture.y, picture.u,
                                      picture.v, picture.yStride, picture.uStride, second,
                                      milliseconds);
}

// The arguments are ignored, because the GUI thread reads size and pixels from the hand-off when
// it gets there. If five pictures arrive before it does, only the first posts a notice and the
// fifth is the one shown.
void CCorvexaCtl::DrawPicture(int, int, const uint8_t*) {
    // One notice at a time: the GUI thread always shows the newest picture.
    if (!m_pictureNoticePending.exchange(true))
        QMetaObject::invokeMethod(this, &CCorvexaCtl::showLatestPicture, Qt::QueuedConnection);
}

void CCorvexaCtl::ShowBlank() {
    const uint64_t generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, generation] {
            // A blank left over from the previous run would otherwise wipe a picture of the new
            // one.
            if (generation == m_generation.load())
                m_video->ShowBlank();
        },
        Qt::QueuedConnection);
}

void CCorvexaCtl::showLatestPicture() {
    // Cleared before the copy, so a picture arriving from now on posts its own notice. Cleared
    // afterwards, that notice could be lost and the screen would stay one picture behind.
    m_pictureNoticePending = false;
    QImage copy;
    {
        std::lock_guard lock(m_handoff.pictureLock());
        const LastPicture& last = m_handoff.lastPictureLocked();
        if (last.width == 0)
            return; // stopped or reloaded since the notice was posted
        copy = QImage(last.width, last.height, QImage::Format_BGR888);
        // Rows are packed in the buffer but aligned to 4 bytes in a QImage: a picture 2 pixels
        // wide takes 6 bytes per row here and 8 there. One single memcpy would skew such widths.
        const size_t rowBytes = static_cast<size_t>(last.width) * 3;
        for (int row = 0; row < last.height; ++row)
            std::memcpy(copy.scanLine(row), m_handoff.pictureBuffer() + row * rowBytes, rowBytes);
    }
    // Drawn from the copy with the lock released, so painting does not hold up the worker.
    m_video->DrawPicture(copy);
}

// --- Engine updates -----------------------------------------------------------

void CCorvexaCtl::postSliderPosition(int position) {
    // Read at posting time, on the worker. Stop and loadFile bump the number on the GUI thread,
    // where the queued call also runs, so it cannot change between the check and the update.
    const uint64_t generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, position, generation] {
            if (generation != m_generation.load())
                return;
            std::lock_guard lock(m_sliderLock);
            if (!m_dragging) // the user took the thumb since the engine posted
                m_slider->setValue(position);
        },
        Qt::QueuedConnection);
}

// The text is converted into the queued call's own copy, since the caller's string may be gone
// when it runs.
void CCorvexaCtl::postTimeLabel(const std::string& text) {
    const uint64_t generation = m_generation.load();
    QMetaObject::invokeMethod(
        this,
        [this, label = QString::fromStdString(text), generation] {
            if (generation == m_generation.load())
                m_timeLabel->setText(label);
        },
        Qt::QueuedConnection);
}

// The caller must supply at least kHeaderCopySize readable bytes.
void CCorvexaCtl::storeHeaderCopy(const uint8_t* header88) {
    std::lock_guard lock(m_headerLock);
    std::memcpy(m_headerCopy.data(), header88, kHeaderCopySize);
}

TotalDuration CCorvexaCtl::totalDuration() const {
    std::lock_guard lock(m_headerLock);
    return m_duration;
}

} // namespace corvexa
