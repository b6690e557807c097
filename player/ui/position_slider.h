// The position slider: a horizontal QSlider whose parts we paint ourselves.
// A flat shaded background, a sunken channel filled from its left end up to
// a settable fill extent, and a thumb of nested boxes that lighten towards
// the middle. Range, position, mouse and keyboard handling stay QSlider's.
#pragma once

#include <QColor>
#include <QRect>
#include <QSlider>

#include <optional>

class QPainter;

namespace corvexa {

// A rectangle with exclusive right and bottom edges, as the drawing steps use them.
struct EdgeRect {
    int left = 0;
    int top = 0;
    int right = 0;
    int bottom = 0;

    bool isEmpty() const { return right <= left || bottom <= top; }
    int width() const { return right - left; }
    QRect toQRect() const { return QRect(left, top, right - left, bottom - top); }
};

// One solid box filled, then the stack of nested boxes inside it.
void drawShadedBox(QPainter& painter, QColor colour, int step, bool widen, EdgeRect box);
void drawBandedBox(QPainter& painter, QColor colour, int mode, EdgeRect box);

class CProSliderCtrl final : public QSlider {
    Q_OBJECT
    Q_DISABLE_COPY(CProSliderCtrl)

public:
    explicit CProSliderCtrl(QWidget* parent = nullptr);

    // Stores the new fill extent, returns the previous one, and redraws.
    int SetFillExtent(int extent);
    int fillExtent() const { return m_fillExtent; }

    void setBackgroundColour(QColor colour);
    void setFillColour(QColor colour);
    void setThumbColour(QColor colour);
    void setRangeMaximum(int maximum);
    void setBackgroundFill(bool on);
    // The export's in and out marks, as fractions (0 to 1) of the recording's
    // time; painted as small ticks above and below the channel, in the fill's
    // and the thumb's colours. nullopt: no tick.
    void setMarks(std::optional<double> in, std::optional<double> out);
    std::optional<double> inMark() const { return m_inMark; }
    std::optional<double> outMark() const { return m_outMark; }

    // Geometry of the painted parts, in the control's pixels.
    EdgeRect channelRect() const; // the channel before the sunken edge is added
    EdgeRect fillRect() const;    // the filled part of the channel
    EdgeRect thumbRect() const;   // the thumb box

signals:
    // The mouse button was released after a click or a drag on the slider.
    void releasedCapture();

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void redraw();
    EdgeRect channelInside() const;
    void drawMarks(QPainter& painter, EdgeRect channel);

    QColor m_backgroundColour{51, 51, 51};
    QColor m_fillColour{102, 102, 204};
    int m_rangeMaximum = 0;
    int m_fillExtent = 0;
    QColor m_thumbColour{0, 0, 128};
    bool m_backgroundFill = true;
    bool m_captured = false;
    std::optional<double> m_inMark, m_outMark;
};

} // namespace corvexa
