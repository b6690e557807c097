/*
 * Builds a playback panel from Qt child widgets and joins two flows through it. Play, pause, step,
 * seek and speed commands are offered to the group handler first and reach the panel's own session
 * only when it declines; opening a file, stopping and taking a snapshot go straight to the
 * session. In the other direction, tasks queued with post() update the slider, labels and picture.
 * Such a notice carries no pixels: showLatestPicture() fetches the newest picture itself and has
 * to cope with one that has gone or changed size. Layout is computed by hand from the current
 * sizes of the children.
 */
#include "player/ui/control_panel.h"

#include "player/audio/pipe_sound.h"
#include "player/audio/sdl_wave_out.h"
#include "player/engine/recording_loader.h"
#include "player/engine/video_decoders.h"
#include "player/panel/recorded_time.h"
#include "player/ui/position_slider.h"
#include "player/ui/skin_button.h"
#include "player/ui/snapshot_popup.h"
#include "player/ui/timeline_widget.h"
#include "player/ui/ui_messages.h"
#include "player/video/video_window.h"

#include <QFileDialog>
#include <QLabel>
#include <QPainter>
#include <QResizeEvent>

#include <algorithm>
#include <cstring>

namespace corvexa {

namespace {

const QColor kLabelText(200, 200, 200);
const QColor kThumbColour(255, 255, 0);
const QColor kFillColour(0, 128, 0);
// Positions from 0 to 100 travel both ways on this scale: Seek() hands them to the session and
// showSliderPosition() receives them, so both sides must agree on it.
constexpr int kSliderRange = 100;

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
    // Created on the first call, and only once even if threads race for it; the static reference
    // keeps the layer alive until the process ends.
    static const std::shared_ptr<WaveOutBackend> devices = makeSdlWaveOut();
    return devices;
}

CxSkinButton* makeButton(QWidget* parent, int id) {
    auto* button = new CxSkinButton(parent);
    setControlId(button, id);
    return button;
}

} // namespace

// The session receives this view before any child widget exists, so its constructor must not call
// the show functions. The sound pipe is built before the session because members are initialised
// in the order they are declared.
CCorvexaCtl::CCorvexaCtl(QWidget* parent, int index, std::unique_ptr<uint8_t[]> pictureBuffer)
    : QWidget(parent), m_index(index), m_sound(std::make_unique<CPipeSound>(soundDevices())),
      m_session(std::make_unique<PanelSession>(static_cast<IPanelView&>(*this),
                                               std::move(pictureBuffer))) {
    // A child widget does not fill its own background by default; without this the Window colour
    // set below would not be painted.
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

    // Attached while only the template's children exist, so the timeline created next cannot
    // disturb the matching by order.
    m_scaler.Attach(this, panelTemplate(), 96.0);
    m_timeline = new CTimelineWidget(this); // no template item: placed by layoutControls
    setUpSlider();
    setUpButtons();

    engine().setVideoDecoderFactory(&playerVideoDecoderFactory());
    // The engine gets a plain pointer; m_sound remains the owner and has to stay alive as long as
    // the engine can play.
    engine().setAudioPipe(m_sound.get());

    connect(m_play, &QAbstractButton::clicked, this, &CCorvexaCtl::Play);
    connect(m_pause, &QAbstractButton::clicked, this, &CCorvexaCtl::Pause);
    connect(m_stop, &QAbstractButton::clicked, this, &CCorvexaCtl::Stop);
    connect(m_open, &QAbstractButton::clicked, this, &CCorvexaCtl::Open);
    connect(m_snapshotButton, &QAbstractButton::clicked, this, &CCorvexaCtl::Snapshot);
    connect(m_slider, &CProSliderCtrl::releasedCapture, this, &CCorvexaCtl::Seek);
    // Every user action on the slider (mouse or keyboard) starts a drag.
    connect(m_slider, &QAbstractSlider::actionTriggered, this, &CCorvexaCtl::dragStart);
    connect(m_slider, &QAbstractSlider::sliderPressed, this, &CCorvexaCtl::dragStart);
    // Connected to goToRecordedTime() rather than goToTime(), because only the former reports a
    // change of player state.
    connect(m_timeline, &CTimelineWidget::timeRequested, this, &CCorvexaCtl::goToRecordedTime);

    // A press anywhere in the panel, its buttons and slider included, selects it.
    installEventFilter(this);
    // Covers the children that exist at this point, nested ones included. A widget added to the
    // panel later needs its own installEventFilter() call to select the panel.
    for (QWidget* child : findChildren<QWidget*>())
        child->installEventFilter(this);
}

CCorvexaCtl::~CCorvexaCtl() {
    // Runs while the members and child widgets still exist, so the session can still reach a
    // complete view as it stops.
    shutdown();
}

void CCorvexaCtl::setUpSlider() {
    m_slider->setRange(0, kSliderRange);
    m_slider->setRangeMaximum(kSliderRange);
    m_slider->setBackgroundFill(true);
    m_slider->setValue(0);
    m_slider->SetFillExtent(0);
    m_slider->setBackgroundColour(m_backgroundColour);
    m_slider->setThumbColour(kThumbColour);
    m_slider->setFillColour(kFillColour);
}

void CCorvexaCtl::setUpButtons() {
    // One row per button. A new button also needs a case in button() and a place in
    // layoutControls().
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

// Gives null for an id that is not one of the five buttons, such as kIdSlider. The panel keeps
// ownership of the result.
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
    // Called directly because setGeometry() sends no resize event when only the position changes,
    // and delays it while the widget is hidden.
    layoutControls();
}

// Places the rows from the bottom edge up and gives the video what is left, inside the one-pixel
// frame. With W = 400, H = 300, lh = 20 and 24x24 buttons, the video covers y 1 to 251, the labels
// 252 to 271 and the buttons 274 to 297.
void CCorvexaCtl::layoutControls() {
    const int W = width();
    const int H = height();
    const int lh = m_fileNameLabel->height();
    const int bw = m_play->width();
    const int bh = m_play->height();

    m_video->setGeometry(1, 1, W - 2, H - lh - bh - 5);
    // The screen is attached once, on the first layout, after the video window has been given its
    // geometry.
    if (!m_videoAttached) {
        m_videoAttached = true;
        m_video->AttachScreen(this);
    }
    m_fileNameLabel->setGeometry(1, H - lh - bh - 4, W - 115, lh);
    m_timeLabel->setGeometry(W - 114, H - lh - bh - 4, 110, lh);

    const int buttonY = H - bh - 2;
    m_play->move(1, buttonY);
    m_pause->move(bw + 2, buttonY);
    m_stop->move(2 * bw + 3, buttonY);
    m_snapshotButton->move(W - 2 * bw - 1, buttonY);
    m_open->move(W - bw - 1, buttonY);

    // Width left between the button groups. With W = 400 and bw = 24 it is 400 - 6 - 120 = 274.
    const int room = W - 6 - 5 * bw;
    const int sliderWidth = m_slider->width();
    const int sliderHeight = m_slider->height();
    // The slider's width from the previous layout takes part in the choice. With room = 274 and a
    // width of 200, the slider starts at x = 78 and is 264 wide. The next layout at the same size
    // finds a difference of exactly 10 and chooses the same branch, so the slider stays put. With
    // a smaller difference it starts at x = 75 and takes all 274.
    if (room > sliderWidth && room - sliderWidth >= 10)
        m_slider->setGeometry(3 * (bw + 2), H - bh + 6, room - 10, sliderHeight);
    else
        m_slider->setGeometry(3 * (bw + 1), H - bh + 6, room, sliderHeight);

    // The timeline runs under the slider's channel, down to the buttons' bottom edge.
    const EdgeRect channel = m_slider->channelRect();
    // Read after the slider has been placed, since both the channel and the bottom edge depend on
    // its new geometry. With H = 300, bh = 24 and a slider 12 high, the slider ends at 293 and the
    // timeline gets 294 to 297. A taller slider may leave nothing, and the height is then held at
    // 0.
    const int timelineTop = m_slider->geometry().bottom() + 1;
    m_timeline->setGeometry(m_slider->x() + channel.left, timelineTop, channel.width(),
                            std::max(0, H - 2 - timelineTop));
}

void CCorvexaCtl::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    layoutControls();
}

void CCorvexaCtl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setPen(QPen(m_highlighted ? QColor::fromRgb(CVideoScreenSimple::kSelectedColour)
                                      : QColor(Qt::white),
                        1));
    painter.setBrush(Qt::NoBrush);
    // A one-pixel pen draws the right and bottom edges one pixel beyond the rectangle's size, so
    // it is shrunk by one to keep them inside the widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void CCorvexaCtl::mouseDoubleClickEvent(QMouseEvent*) {
    emit panelEvent(kPanelDoubleClicked, m_index);
}

bool CCorvexaCtl::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::MouseButtonPress)
        emit pressed(m_index);
    // The press is only observed and still reaches its widget. One that a child ignores passes on
    // to its parent and is reported again there, so receivers of pressed() must accept repeats.
    return QWidget::eventFilter(watched, event);
}

void CCorvexaCtl::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    m_video->setHighlighted(highlighted);
    update();
}

// --- Commands ---------------------------------------------------------------

QString recordingFileFilter() {
    return QString::fromUtf8("錄像文件 (*.[mM][sS][dD])");
}

// Returns true only when a handler is set and reports the command as done. The first test also
// keeps an empty std::function from being called, which would throw.
bool CCorvexaCtl::toGroup(GroupCommand command, int64_t value) {
    return m_groupHandler && m_groupHandler(command, value);
}

// The signal is sent whether the group or this panel acted. A group handler should drive the
// panels through session(): calling Play() on a panel that has the handler set would bring the
// command straight back to it.
void CCorvexaCtl::Play() {
    if (!toGroup(GroupCommand::Play, 0))
        m_session->Play();
    emit playerStateChanged(m_index);
}

void CCorvexaCtl::Pause() {
    if (!toGroup(GroupCommand::Pause, 0))
        m_session->Pause();
    emit playerStateChanged(m_index);
}

void CCorvexaCtl::stepFrames(int count) {
    if (!toGroup(GroupCommand::Step, count))
        m_session->StepFrames(count);
    emit playerStateChanged(m_index);
}

void CCorvexaCtl::seekBy(int64_t deltaMs) {
    if (!toGroup(GroupCommand::SeekBy, deltaMs))
        m_session->SeekBy(deltaMs);
}

void CCorvexaCtl::goToTime(int64_t recordedMs) {
    if (!toGroup(GroupCommand::GoTo, recordedMs))
        m_session->GoToTime(recordedMs);
}

void CCorvexaCtl::changeSpeed(int steps) {
    // Speeds are powers of two, so steps add up: from 2x (log2 = 1), steps = -2 gives -1, which is
    // 1/2x. The sum is passed on without a limit being applied here.
    if (!toGroup(GroupCommand::Speed, steps))
        m_session->setSpeedLog2(m_session->speedLog2() + steps);
    // Refreshed at once, because a paused panel may get no new picture to trigger it.
    updateOverlay();
}

void CCorvexaCtl::resetSpeed() {
    if (!toGroup(GroupCommand::NormalSpeed, 0))
        m_session->setSpeedLog2(0);
    updateOverlay();
}

void CCorvexaCtl::setGroupTexts(const QString& offset, bool noRecording) {
    m_groupOffsetText = offset;
    m_video->setNoRecording(noRecording);
    updateOverlay();
}

void CCorvexaCtl::setDateTimeShown(bool shown) {
    m_dateTimeShown = shown;
    updateOverlay();
}

void CCorvexaCtl::setMotionAreasShown(bool shown) {
    m_video->setMotionAreasShown(shown);
}

bool CCorvexaCtl::motionAreasShown() const {
    return m_video->motionAreasShown();
}

void CCorvexaCtl::updateOverlay() {
    // A width of 0 means there is no picture, and the time then becomes -1. The cast makes the
    // product 64 bits wide: second 1700000000 with 250 ms gives 1700000000250, far beyond 32 bits.
    const LastPicture last = m_session->lastPicture();
    const int64_t recordedMs =
        last.width == 0 ? -1 : int64_t(last.second) * 1000 + last.milliseconds;
    QString topLeft = QString::fromStdString(speedLabel(m_session->speedLog2()));
    if (!m_groupOffsetText.isEmpty())
        topLeft = topLeft.isEmpty() ? m_groupOffsetText
                                    : topLeft + QStringLiteral("  ") + m_groupOffsetText;
    m_video->setOverlayTexts(
        m_dateTimeShown ? QString::fromStdString(formatRecordedTime(recordedMs)) : QString(),
        topLeft);
}

void CCorvexaCtl::togglePlayPause() {
    // Every state other than playing leads to Play(). Going through the two commands keeps the
    // group handling and the state signal.
    if (playerState() == kPlayerPlaying)
        Pause();
    else
        Play();
}

// Acts on this panel alone, without asking the group. The state signal is sent on failure too,
// while recordingOpened() follows only a successful load, after the timeline has its new path.
bool CCorvexaCtl::loadFile(const QString& path) {
    const bool loaded = m_session->Open(path.toStdString());
    emit playerStateChanged(m_index); // whatever played before has stopped
    m_timeline->setRecording(loaded ? path : QString());
    if (loaded)
        emit recordingOpened(path);
    return loaded;
}

void CCorvexaCtl::Open() {
    const QString path = QFileDialog::getOpenFileName(
        this, QString(), m_openFolder, recordingFileFilter(), nullptr, QFileDialog::Options());
    // Cancelling the dialog returns an empty path, and the current recording is left untouched.
    if (path.isEmpty())
        return;
    loadFile(path);
}

void CCorvexaCtl::goToRecordedTime(qint64 recordedMs) {
    goToTime(recordedMs);
    emit playerStateChanged(m_index); // a file not yet played pauses there
}

void CCorvexaCtl::Seek() {
    if (toGroup(GroupCommand::SliderSeek, m_slider->value())) {
        // The group has done the seeking, so releaseSlider() is skipped; the drag begun by
        // dragStart() must still be ended here.
        m_session->endSliderDrag();
        return;
    }
    m_session->releaseSlider(m_slider->value());
}

// --- What the session shows ---------------------------------------------------

void CCorvexaCtl::post(std::function<void()> task) {
    // Queued even when called on the GUI thread, so the task runs later from the event loop. Qt
    // drops it if the panel is destroyed first, which lets tasks use the panel without checking
    // that it still exists.
    QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
}

void CCorvexaCtl::showSliderPosition(int position) {
    // Setting the value from code does not emit actionTriggered, so playback progress is not
    // mistaken for a drag by the user.
    m_slider->setValue(position);
}

void CCorvexaCtl::showSliderFill(int extent) {
    m_slider->SetFillExtent(extent);
}

void CCorvexaCtl::showTimeLabel(const std::string& text) {
    m_timeLabel->setText(QString::fromStdString(text));
}

void CCorvexaCtl::showFileName(const std::string& name) {
    m_fileNameLabel->setText(QString::fromStdString(name));
}

void CCorvexaCtl::showBlank() {
    m_video->ShowBlank();
}

void CCorvexaCtl::showLatestPicture() {
    const LastPicture last = m_session->lastPicture();
    if (last.width == 0)
        return; // stopped or reloaded since the notice was posted
    std::vector<uint8_t> motion;
    // An empty result selects the full-size copy in the other branch.
    const QSize scaled = m_video->scaledSize(QSize(last.width, last.height));
    if (!scaled.isEmpty()) {
        // The whole picture shows: it is scaled and converted in one pass
        // to the size it is drawn at; the full-size picture only on demand.
        QImage& shown = m_video->scaledPictureBuffer(scaled);
        const LastPicture drawn =
            m_session->drawLatestPicture(shown.bits(), static_cast<size_t>(shown.bytesPerLine()),
                                         scaled.width(), scaled.height(), &motion);
        // The target size was worked out from the proportions of `last`, so a picture of another
        // size would appear distorted in it.
        if (drawn.width != last.width || drawn.height != last.height)
            return; // another size came in meanwhile: its own notice follows
        // The callback borrows the session. The video window is a Qt child, deleted after the
        // panel's members, so it must not run the callback during its own destruction.
        PanelSession* session = m_session.get();
        m_video->DrawScaledPicture(
            QSize(drawn.width, drawn.height),
            [session](QImage& full) {
                // The newest picture of this size; gray if the size changed since.
                if (!session->copyLatestPicture(full.bits(),
                                                static_cast<size_t>(full.bytesPerLine()),
                                                full.width(), full.height()))
                    full.fill(CVideoScreenSimple::kBlankColour);
            },
            std::move(motion));
    } else {
        // QImage pads each line to a multiple of 4 bytes: 1366 pixels take 4098 bytes but occupy
        // 4100. The copy therefore needs bytesPerLine(), not width times 3.
        QImage copy(last.width, last.height, QImage::Format_BGR888);
        // A picture of another size came in meanwhile: its own notice follows.
        if (!m_session->copyLatestPicture(copy.bits(), static_cast<size_t>(copy.bytesPerLine()),
                                          last.width, last.height, &motion))
            return;
        m_video->DrawPicture(copy, std::move(motion));
    }
    // Reached only when a picture was handed to the video window; the early returns leave the
    // timeline and texts as they were.
    m_timeline->setPlayingTime(int64_t(last.second) * 1000 + last.milliseconds);
    updateOverlay();
}

void CCorvexaCtl::showMessage(MessageIcon icon, const std::string& text) {
    // The qualified name is needed because this member hides the free function of the same name.
    corvexa::showMessage(this, icon == MessageIcon::Error ? BoxIcon::Error : BoxIcon::None,
                         QString::fromStdString(text));
}

// The picture and the name prefix must be set before SaveSnapshot() runs. Its position is given in
// screen coordinates: a 400x300 panel passes its local point (180, 150), 20 pixels left of the
// centre. Any result but Saved returns false and leaves the popup's time unset.
bool CCorvexaCtl::saveSnapshot(const SnapshotPicture& picture) {
    m_snapshot.SetPicture(picture.bgr, picture.width, picture.height, picture.second,
                          picture.milliseconds);
    m_snapshot.SetNamePrefix(picture.deviceName, picture.deviceNameBytes);
    const QPoint centre = mapToGlobal(QPoint((width() >> 1) - 20, height() >> 1));
    if (m_snapshot.SaveSnapshot(centre.x(), centre.y()) != SnapShotDlg::Result::Saved)
        return false;
    // The popup also says when the picture was recorded.
    if (CDlgSnapshotStatus* popup = m_snapshot.popup())
        popup->ShowRecordedTime(QString::fromStdString(
            formatRecordedTime(int64_t(picture.second) * 1000 + picture.milliseconds)));
    return true;
}

void CCorvexaCtl::stopped() {
    // Cleared before the signal, so directly connected receivers find the timeline already reset.
    m_timeline->clear();
    emit panelEvent(kPanelStopped, m_index);
}

} // namespace corvexa
