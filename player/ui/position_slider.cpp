/*
 * Paints a horizontal QSlider by hand while QSlider itself keeps the value, range and input
 * handling. The setters store a colour, extent or flag and ask for a repaint; paintEvent reads
 * those fields and draws from back to front: background, sunken channel, fill, thumb, marks. The
 * geometry is computed from the current style's groove and handle on each call, so nothing has to
 * be refreshed after a resize. The fill does not follow the slider's value: its length is the fill
 * extent measured against m_rangeMaximum.
 */
#include "player/ui/position_slider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionSlider>

#include <algorithm>

namespace corvexa {

namespace {

constexpr int kFillLeft = 9;      // the fill starts this far from the control's left edge
// The painted channel is thus 4 + 2 * 5 = 14 pixels tall, of which 10 remain inside the sunken
// edges.
constexpr int kChannelGrowth = 5; // the channel grows this much at top and bottom
constexpr int kChannelHeight = 4; // the bare channel, as a trackbar draws it
// Matches the two one-pixel rings of drawSunkenEdge; a third ring there would need this changed
// too.
constexpr int kSunkenEdgeWidth = 2;
constexpr int kMaxRedrawRange = 10000;

// Classic three-dimensional edge colours: outer and inner, top-left and bottom-right.
const QColor kEdgeShadow(160, 160, 160);
const QColor kEdgeDarkShadow(105, 105, 105);
const QColor kEdgeHighlight(255, 255, 255);
const QColor kEdgeLight(227, 227, 227);

void fillBox(QPainter& painter, QColor colour, const EdgeRect& box) {
    painter.fillRect(box.toQRect(), colour);
}

int addClamped(int channel, int step) {
    return channel + step >= 255 ? 255 : channel + step;
}

// A channel above 245 stays as it is instead of saturating: 245 becomes 255, but 246 stays 246.
int lighten(int channel) {
    return channel <= 245 ? channel + 10 : channel;
}

// The shadow lines stop one pixel short at their far ends and the light lines run the full length,
// so the top-right and bottom-left corners belong to the light side in both rings.
void drawSunkenEdge(QPainter& painter, const EdgeRect& r) {
    auto hLine = [&](int y, int x0, int x1, QColor c) { painter.fillRect(x0, y, x1 - x0, 1, c); };
    auto vLine = [&](int x, int y0, int y1, QColor c) { painter.fillRect(x, y0, 1, y1 - y0, c); };
    // Outer ring.
    hLine(r.top, r.left, r.right - 1, kEdgeShadow);
    vLine(r.left, r.top, r.bottom - 1, kEdgeShadow);
    hLine(r.bottom - 1, r.left, r.right, kEdgeHighlight);
    vLine(r.right - 1, r.top, r.bottom, kEdgeHighlight);
    // Inner ring.
    hLine(r.top + 1, r.left + 1, r.right - 2, kEdgeDarkShadow);
    vLine(r.left + 1, r.top + 1, r.bottom - 2, kEdgeDarkShadow);
    hLine(r.bottom - 2, r.left + 1, r.right - 1, kEdgeLight);
    vLine(r.right - 2, r.top + 1, r.bottom - 1, kEdgeLight);
}

} // namespace

// Fills smaller and smaller boxes over one another, each pass up to 10 lighter per channel. With
// mode 1 the sides move in once, after the first pass; from then on only top and bottom do, which
// gives horizontal bands. A 10 by 6 box in mode 1 is filled as 10 by 6, 8 by 4 and 8 by 2, and
// then its height is used up.
void drawBandedBox(QPainter& painter, QColor colour, int mode, EdgeRect box) {
    for (;;) {
        fillBox(painter, colour, box);
        box.top += 1;
        box.bottom -= 1;
        if (mode == 1) {
            box.left += 1;
            box.right -= 1;
        }
        colour = QColor(lighten(colour.red()), lighten(colour.green()), lighten(colour.blue()));
        if (box.isEmpty())
            return;
        // Without this reset a narrow thumb would run out of width before its bands reached the
        // middle.
        mode = 0;
    }
}

// The outermost pixels keep the plain colour and act as a border; the bands start one pixel
// further in, lighter by step. A channel of 51 with step 5 gives a border of 51, then bands of 56,
// 66, 76 and so on.
void drawShadedBox(QPainter& painter, QColor colour, int step, bool widen, EdgeRect box) {
    // paintEvent passes the control's full width here, so the extra column falls outside it and
    // the inner bands run up to the right edge with no border there.
    if (widen)
        box.right += 1;
    fillBox(painter, colour, box);
    box = {box.left + 1, box.top + 1, box.right - 1, box.bottom - 1};
    const QColor inner(addClamped(colour.red(), step), addClamped(colour.green(), step),
                       addClamped(colour.blue(), step));
    // drawBandedBox fills once before it tests for an empty box, so the test has to be made here.
    if (!box.isEmpty())
        drawBandedBox(painter, inner, 0, box);
}

CProSliderCtrl::CProSliderCtrl(QWidget* parent) : QSlider(Qt::Horizontal, parent) {
    setFocusPolicy(Qt::StrongFocus);
    setTickPosition(QSlider::NoTicks);
}

// The range tested is QSlider's own, not m_rangeMaximum. setMarks bypasses this test and calls
// update() itself.
void CProSliderCtrl::redraw() {
    // Only ranges the trackbar can redraw by setting them again are redrawn.
    if (minimum() <= kMaxRedrawRange && maximum() <= kMaxRedrawRange)
        update();
}

int CProSliderCtrl::SetFillExtent(int extent) {
    const int previous = m_fillExtent;
    m_fillExtent = extent;
    redraw();
    return previous;
}

void CProSliderCtrl::setBackgroundColour(QColor colour) {
    m_backgroundColour = colour;
    redraw();
}
void CProSliderCtrl::setFillColour(QColor colour) {
    m_fillColour = colour;
    redraw();
}
void CProSliderCtrl::setThumbColour(QColor colour) {
    m_thumbColour = colour;
    redraw();
}
void CProSliderCtrl::setRangeMaximum(int maximum) {
    m_rangeMaximum = maximum;
    redraw();
}
void CProSliderCtrl::setBackgroundFill(bool on) {
    m_backgroundFill = on;
    redraw();
}

EdgeRect CProSliderCtrl::thumbRect() const {
    // The style's handle rectangle, so that the painted thumb is where the mouse grabs it.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    const int top = std::max(0, height() / 2 - handle.height() / 2);
    // QRect::right() is the last pixel inside, so one is added to get EdgeRect's exclusive edge.
    return {handle.left(), top, handle.right() + 1, std::min(height(), top + handle.height())};
}

EdgeRect CProSliderCtrl::channelRect() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect groove =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, this);
    const QRect handle =
        style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderHandle, this);
    // The channel runs between the thumb's centre positions at the two ends.
    const int half = handle.width() / 2;
    const int top = height() / 2 - kChannelHeight / 2;
    // A groove from 0 to 200 with a handle 10 wide gives 5 to 195; in a control 30 high the
    // channel lies from 13 to 17.
    return {groove.left() + half, top, groove.right() + 1 - half, top + kChannelHeight};
}

// Repeats the growth that paintEvent applies before drawing the edge, so the two must change
// together. In a control 30 high, 13 to 17 grows to 8 to 22, and the inside is 10 to 20.
EdgeRect CProSliderCtrl::channelInside() const {
    EdgeRect channel = channelRect();
    channel.top -= kChannelGrowth;
    channel.bottom += kChannelGrowth;
    return {channel.left + kSunkenEdgeWidth, channel.top + kSunkenEdgeWidth,
            channel.right - kSunkenEdgeWidth, channel.bottom - kSunkenEdgeWidth};
}

EdgeRect CProSliderCtrl::fillRect() const {
    const EdgeRect inside = channelInside();
    EdgeRect fill;
    fill.left = kFillLeft;
    // Zero is the initial maximum and means an empty fill, which also avoids dividing by zero. The
    // product is formed before the division so that only the final result is truncated: 186 * 50 /
    // 200 gives 46, and the fill ends at 55.
    fill.right = m_rangeMaximum == 0 ? kFillLeft
                                     : kFillLeft + inside.width() * m_fillExtent / m_rangeMaximum;
    fill.top = inside.top + 1;
    fill.bottom = inside.bottom - 1;
    if (fill.bottom <= fill.top)
        fill.bottom = fill.top + 5;
    return fill;
}

void CProSliderCtrl::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (m_backgroundFill)
        drawShadedBox(painter, m_backgroundColour, 5, true, {0, 0, width(), height()});

    // drawMarks gets this same grown rectangle but uses only its left edge and width.
    EdgeRect channel = channelRect();
    channel.top -= kChannelGrowth;
    channel.bottom += kChannelGrowth;
    drawSunkenEdge(painter, channel);
    drawShadedBox(painter, m_fillColour, 20, false, fillRect());

    // The marks come after the thumb so that they stay visible when it stands on them.
    drawBandedBox(painter, m_thumbColour, 1, thumbRect());
    drawMarks(painter, channel);
}

void CProSliderCtrl::setMarks(std::optional<double> in, std::optional<double> out) {
    m_inMark = in;
    m_outMark = out;
    update();
}

void CProSliderCtrl::drawMarks(QPainter& painter, EdgeRect channel) {
    // Each mark is a bracket over the whole height in the thumb's colour,
    // edged in the background's: "[" for the in mark, "]" for the out mark.
    const auto draw = [&](double fraction, bool in) {
        // Two pixels are held back for the bar's own width: in a channel from 5 to 195 the
        // fraction 1.0 gives x = 193, and the bar covers 193 and 194, flush with the end.
        const int x =
            channel.left + static_cast<int>(std::clamp(fraction, 0.0, 1.0) * (channel.width() - 2));
        // The in mark's feet start right after its bar and point right; the out mark's cover the
        // four pixels before its bar and point left.
        const int foot = in ? 2 : -4;
        // This strip is twice as wide as the bar painted over it, which leaves one dark pixel on
        // each side.
        painter.fillRect(QRect(x - 1, 0, 4, height()), m_backgroundColour.darker());
        painter.fillRect(QRect(x, 0, 2, height()), m_thumbColour);
        painter.fillRect(QRect(x + foot, 0, 4, 2), m_thumbColour);
        painter.fillRect(QRect(x + foot, height() - 2, 4, 2), m_thumbColour);
    };
    if (m_inMark)
        draw(*m_inMark, true);
    if (m_outMark)
        draw(*m_outMark, false);
}

void CProSliderCtrl::mousePressEvent(QMouseEvent* event) {
    QSlider::mousePressEvent(event);
    if (event->button() == Qt::LeftButton)
        m_captured = true;
}

// QSlider finishes its own release handling first, so listeners to releasedCapture see its result.
// Only a left release that follows a left press counts, and the flag is cleared before the signal
// goes out.
void CProSliderCtrl::mouseReleaseEvent(QMouseEvent* event) {
    QSlider::mouseReleaseEvent(event);
    if (event->button() == Qt::LeftButton && m_captured) {
        m_captured = false;
        emit releasedCapture();
    }
}

} // namespace corvexa
