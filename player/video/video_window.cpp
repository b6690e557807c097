#include "player/video/video_window.h"

#include <QCoreApplication>
#include <QFontMetrics>
#include <QLineF>
#include <QList>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

namespace corvexa {

namespace {

constexpr int kMacroblock = 16;

int macroblockColumns(const QImage& picture) {
    return (picture.width() + kMacroblock - 1) / kMacroblock;
}

size_t macroblockCount(const QImage& picture) {
    return static_cast<size_t>(macroblockColumns(picture)) *
           static_cast<size_t>((picture.height() + kMacroblock - 1) / kMacroblock);
}

} // namespace

CVideoScreenSimple::CVideoScreenSimple(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void CVideoScreenSimple::AttachScreen(QWidget* notify) {
    m_notify = notify;
    m_pane = QRect(0, 0, width(), height());
}

QRect CVideoScreenSimple::fitPicture(int w, int h, int paneWidth, int paneHeight) {
    if (w <= 0 || h <= 0 || paneWidth <= 0 || paneHeight <= 0)
        return {};
    const float aspect = static_cast<float>(w) / static_cast<float>(h);
    int drawnWidth;
    int drawnHeight;
    if (static_cast<float>(paneWidth) / static_cast<float>(paneHeight) >= aspect) {
        drawnHeight = paneHeight;
        drawnWidth = static_cast<int>(static_cast<float>(paneHeight) * aspect);
    } else {
        drawnWidth = paneWidth;
        drawnHeight = static_cast<int>(static_cast<float>(paneWidth) / aspect);
    }
    return QRect((paneWidth - drawnWidth) >> 1, (paneHeight - drawnHeight) >> 1, drawnWidth,
                 drawnHeight);
}

void CVideoScreenSimple::DrawPicture(const QImage& picture,
                                     std::vector<uint8_t> motionMacroblocks) {
    showPicture(picture, std::move(motionMacroblocks),
                !m_picture.isNull() && picture.size() == m_picture.size());
}

void CVideoScreenSimple::showPicture(const QImage& picture, std::vector<uint8_t> motionMacroblocks,
                                     bool samePlace) {
    // The view is kept for pictures of the same size: zoomed playback.
    if (picture.size() != m_picture.size())
        m_zoom = 1.0;
    m_picture = picture;
    m_shown = QImage();
    if (&picture != &m_picture)
        m_fill = nullptr;
    m_motion = std::move(motionMacroblocks);
    if (m_motion.size() != macroblockCount(m_picture))
        m_motion.clear();
    updateCursor();
    // A picture of the size before, in the whole-picture view, covers the
    // same rectangle: only that is painted again (and sent to the screen),
    // the gray bars, the border and any dimming beside it stay as they are.
    // Everything over the picture (texts, outlines, frame) is drawn again
    // within it, since painting draws it all clipped to that rectangle.
    const QRect target = samePlace && m_zoom == 1.0
                             ? fitPicture(m_picture.width(), m_picture.height(), width(), height())
                             : QRect();
    if (!target.isEmpty())
        update(target);
    else
        update();
}

QImage& CVideoScreenSimple::scaledPictureBuffer(QSize size) {
    if (m_shown.size() != size || m_shown.format() != QImage::Format_RGB32)
        m_shown = QImage(size, QImage::Format_RGB32);
    return m_shown;
}

void CVideoScreenSimple::DrawScaledPicture(QSize pictureSize, std::function<void(QImage&)> fill,
                                           std::vector<uint8_t> motionMacroblocks) {
    // The full-size image is kept from picture to picture (no allocation
    // while playing) and written only when asked for.
    const bool samePlace = !m_picture.isNull() && pictureSize == m_picture.size();
    if (pictureSize != m_picture.size() || m_picture.format() != QImage::Format_BGR888) {
        if (pictureSize != m_picture.size())
            m_zoom = 1.0;
        m_picture = QImage(pictureSize, QImage::Format_BGR888);
        m_picture.fill(kBlankColour);
    }
    m_fill = std::move(fill);
    QImage shown = std::move(m_shown);
    showPicture(m_picture, std::move(motionMacroblocks), samePlace);
    m_shown = std::move(shown);
}

QSize CVideoScreenSimple::scaledSize(QSize pictureSize) const {
    if (m_zoom != 1.0 && pictureSize == m_picture.size())
        return {};
    return fitPicture(pictureSize.width(), pictureSize.height(), width(), height()).size();
}

const QImage& CVideoScreenSimple::picture() const {
    if (m_fill) {
        const auto fill = std::move(m_fill);
        m_fill = nullptr;
        fill(m_picture);
    }
    return m_picture;
}

void CVideoScreenSimple::ShowBlank() {
    if (m_minimised)
        return;
    m_picture = QImage();
    m_shown = QImage();
    m_fill = nullptr;
    m_motion.clear();
    m_zoom = 1.0;
    m_panning = false;
    updateCursor();
    update();
}

void CVideoScreenSimple::setHighlighted(bool highlighted) {
    if (m_highlighted == highlighted)
        return;
    m_highlighted = highlighted;
    update();
}

// --- Motion areas ---------------------------------------------------------------

void CVideoScreenSimple::setMotionAreasShown(bool shown) {
    if (m_motionShown == shown)
        return;
    m_motionShown = shown;
    update();
}

QRegion CVideoScreenSimple::motionRegion() const {
    QRegion region;
    const int columns = macroblockColumns(m_picture);
    for (size_t mb = 0; mb < m_motion.size(); ++mb) {
        if (!m_motion[mb])
            continue;
        const int column = static_cast<int>(mb % static_cast<size_t>(columns));
        const int row = static_cast<int>(mb / static_cast<size_t>(columns));
        region += QRect(column * kMacroblock, row * kMacroblock, kMacroblock, kMacroblock)
                      .intersected(m_picture.rect());
    }
    return region;
}

// The outline of the areas: every macroblock side with no area macroblock
// beyond it, mapped like the picture and clipped to the part on screen.
void CVideoScreenSimple::drawMotionOutline(QPainter& painter) {
    const QRectF drawn = pictureRect();
    if (m_motion.empty() || drawn.isEmpty())
        return;
    const double s = drawn.width() / m_picture.width();
    const QPointF origin = drawn.topLeft();
    const int columns = macroblockColumns(m_picture);
    const int rows = static_cast<int>(m_motion.size() / static_cast<size_t>(columns));
    const auto inside = [&](int column, int row) {
        return column >= 0 && row >= 0 && column < columns && row < rows &&
               m_motion[static_cast<size_t>(row) * static_cast<size_t>(columns) +
                        static_cast<size_t>(column)] != 0;
    };
    // Picture point to widget point; the right and bottom edges stop at the
    // picture's own edge when the picture is not a whole number of macroblocks.
    const auto at = [&](int x, int y) {
        return origin +
               QPointF(std::min(x, m_picture.width()), std::min(y, m_picture.height())) * s;
    };
    QList<QLineF> lines;
    for (int row = 0; row < rows; ++row) {
        for (int column = 0; column < columns; ++column) {
            if (!inside(column, row))
                continue;
            const int x0 = column * kMacroblock, y0 = row * kMacroblock;
            const int x1 = x0 + kMacroblock, y1 = y0 + kMacroblock;
            if (!inside(column, row - 1))
                lines.append(QLineF(at(x0, y0), at(x1, y0)));
            if (!inside(column, row + 1))
                lines.append(QLineF(at(x0, y1), at(x1, y1)));
            if (!inside(column - 1, row))
                lines.append(QLineF(at(x0, y0), at(x0, y1)));
            if (!inside(column + 1, row))
                lines.append(QLineF(at(x1, y0), at(x1, y1)));
        }
    }
    painter.save();
    painter.setClipRect(drawn.intersected(QRectF(m_pane)));
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setBrush(Qt::NoBrush);
    // A dark edge on both sides keeps the line readable over any picture.
    painter.setPen(QPen(QColor(0, 0, 0, 160), 4));
    painter.drawLines(lines);
    painter.setPen(QPen(QColor::fromRgb(kMotionColour), 2));
    painter.drawLines(lines);
    painter.restore();
}

// --- Zoom and pan ---------------------------------------------------------------

double CVideoScreenSimple::scale() const {
    const QRect fit = fitPicture(m_picture.width(), m_picture.height(), width(), height());
    if (fit.isEmpty())
        return 0.0;
    return m_zoom * fit.width() / m_picture.width();
}

QRectF CVideoScreenSimple::pictureRect() const {
    if (m_picture.isNull())
        return {};
    // At 1x exactly the rectangle the player has always drawn.
    if (m_zoom == 1.0)
        return QRectF(fitPicture(m_picture.width(), m_picture.height(), width(), height()));
    const double s = scale();
    const QPointF topLeft = QPointF(width() / 2.0, height() / 2.0) - m_centre * s;
    return QRectF(topLeft, QSizeF(m_picture.width() * s, m_picture.height() * s));
}

QPointF CVideoScreenSimple::mapToPicture(QPointF widgetPoint) const {
    const QRectF drawn = pictureRect();
    if (drawn.isEmpty())
        return {};
    return (widgetPoint - drawn.topLeft()) * (m_picture.width() / drawn.width());
}

void CVideoScreenSimple::setView(double zoom, QPointF centre) {
    m_zoom = zoom;
    const double s = scale();
    if (s <= 0.0) {
        m_zoom = 1.0;
        return;
    }
    // Per axis: a picture larger than the area covers it, a smaller one is centred.
    const auto bound = [s](double c, int pictureSize, int areaSize) {
        const double half = areaSize / 2.0 / s;
        if (pictureSize * s <= areaSize)
            return pictureSize / 2.0;
        return std::clamp(c, half, pictureSize - half);
    };
    m_centre = QPointF(bound(centre.x(), m_picture.width(), width()),
                       bound(centre.y(), m_picture.height(), height()));
    updateCursor();
    update();
}

void CVideoScreenSimple::zoomAt(QPointF anchor, double factor) {
    if (m_picture.isNull() || factor <= 0.0)
        return;
    const double zoom = std::clamp(m_zoom * factor, std::min(1.0, m_zoom), kMaxZoom);
    const QPointF held = mapToPicture(anchor);
    const double before = m_zoom;
    m_zoom = zoom;
    const double s = scale();
    m_zoom = before;
    if (s <= 0.0)
        return;
    // The held point stays under the anchor: centre = held + (area centre - anchor) / s.
    const QPointF centre = held + (QPointF(width() / 2.0, height() / 2.0) - anchor) / s;
    if (zoom == 1.0) {
        resetZoom();
        return;
    }
    setView(zoom, centre);
}

void CVideoScreenSimple::resetZoom() {
    m_zoom = 1.0;
    m_panning = false;
    updateCursor();
    update();
}

void CVideoScreenSimple::showActualPixels() {
    const QRect fit = fitPicture(m_picture.width(), m_picture.height(), width(), height());
    if (fit.isEmpty())
        return;
    const QPointF centre = mapToPicture(QPointF(width() / 2.0, height() / 2.0));
    setView(std::min(kMaxZoom, double(m_picture.width()) / fit.width()), centre);
}

void CVideoScreenSimple::updateCursor() {
    const QRectF drawn = pictureRect();
    const bool movable = drawn.width() > width() + 0.5 || drawn.height() > height() + 0.5;
    if (!movable)
        unsetCursor();
    else
        setCursor(m_panning ? Qt::ClosedHandCursor : Qt::OpenHandCursor);
}

void CVideoScreenSimple::wheelEvent(QWheelEvent* event) {
    const int delta = event->angleDelta().y();
    if (m_picture.isNull() || delta == 0) {
        event->ignore();
        return;
    }
    zoomAt(event->position(), std::pow(kZoomPerNotch, delta / 120.0));
    event->accept();
}

void CVideoScreenSimple::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton || m_zoom == 1.0) {
        QWidget::mousePressEvent(event);
        return;
    }
    m_panning = true;
    m_panStart = event->position();
    m_panStartCentre = m_centre;
    updateCursor();
}

void CVideoScreenSimple::mouseMoveEvent(QMouseEvent* event) {
    if (!m_panning || m_zoom == 1.0) {
        QWidget::mouseMoveEvent(event);
        return;
    }
    const double s = scale();
    if (s > 0.0)
        setView(m_zoom, m_panStartCentre - (event->position() - m_panStart) / s);
}

void CVideoScreenSimple::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton && m_panning) {
        m_panning = false;
        updateCursor();
        return;
    }
    QWidget::mouseReleaseEvent(event);
}

void CVideoScreenSimple::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    m_pane = QRect(0, 0, width(), height());
    // The scaled picture is copied over its rectangle as it is (opaque): the
    // gray and the border are drawn only around it, and not at all when only
    // the picture changed.
    const QRect fit =
        fitPicture(m_picture.width(), m_picture.height(), m_pane.width(), m_pane.height());
    const bool copied =
        !m_picture.isNull() && m_zoom == 1.0 && !fit.isEmpty() && m_shown.size() == fit.size();
    const QRect covered = copied ? fit : QRect();
    if (covered.isEmpty() || !event->region().subtracted(covered).isEmpty()) {
        if (!covered.isEmpty())
            painter.setClipRegion(QRegion(m_pane).subtracted(covered));
        painter.setPen(QColor::fromRgb(kBorderColour));
        painter.setBrush(QColor::fromRgb(kBlankColour));
        painter.drawRect(m_pane.adjusted(0, 0, -1, -1));
        painter.setClipping(false);
    }
    if (!m_picture.isNull()) {
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_zoom == 1.0) {
            const QRect target =
                fitPicture(m_picture.width(), m_picture.height(), m_pane.width(), m_pane.height());
            // The scaled picture is copied as it is; after a resize, until the
            // next picture, the full one is scaled here.
            if (!target.isEmpty() && m_shown.size() == target.size())
                painter.drawImage(target.topLeft(), m_shown);
            else if (!target.isEmpty())
                painter.drawImage(target, picture());
        } else {
            // Only the part of the picture inside the area is scaled.
            const QRectF drawn = pictureRect();
            const QRectF target = drawn.intersected(QRectF(m_pane));
            const double perPixel = m_picture.width() / drawn.width();
            const QRectF source((target.topLeft() - drawn.topLeft()) * perPixel,
                                target.size() * perPixel);
            if (!target.isEmpty())
                painter.drawImage(target, picture(), source);
        }
    }
    if (m_motionShown)
        drawMotionOutline(painter);
    if (m_noRecording) {
        painter.fillRect(m_pane, QColor(0, 0, 0, 150));
        painter.setPen(Qt::white);
        painter.drawText(m_pane, Qt::AlignCenter | Qt::TextSingleLine,
                         QString::fromLatin1(kNoRecordingText));
    }
    // The texts sit in the corners of the picture where it shows, else of the area.
    const QRect shown = shownPicture();
    const QRect corners = shown.isEmpty() ? m_pane : shown;
    if (!shown.isEmpty() && !m_topRight.isEmpty())
        drawOverlayText(painter, corners, m_topRight, Qt::AlignTop | Qt::AlignRight);
    if (!m_topLeft.isEmpty())
        drawOverlayText(painter, corners, m_topLeft, Qt::AlignTop | Qt::AlignLeft);
    if (m_highlighted) {
        painter.setPen(QPen(QColor::fromRgb(kSelectedColour), 2));
        painter.setBrush(Qt::NoBrush);
        painter.drawRect(QRectF(m_pane).adjusted(1, 1, -1, -1));
    }
}

void CVideoScreenSimple::setNoRecording(bool noRecording) {
    if (noRecording == m_noRecording)
        return;
    m_noRecording = noRecording;
    update();
}

void CVideoScreenSimple::setOverlayTexts(const QString& topRight, const QString& topLeft) {
    if (topRight == m_topRight && topLeft == m_topLeft)
        return;
    // The date and time change with every picture: only the boxes of the
    // old and new texts are painted again (with the rest of the picture
    // when a new one came with them).
    const QRect shown = shownPicture();
    const QRect area = shown.isEmpty() ? m_pane : shown;
    QRegion changed;
    const auto box = [&](const QString& text, Qt::Alignment corner) {
        return text.isEmpty() ? QRect() : overlayBox(font(), area, text, corner);
    };
    if (topRight != m_topRight && !shown.isEmpty())
        changed += box(m_topRight, Qt::AlignTop | Qt::AlignRight) |
                   box(topRight, Qt::AlignTop | Qt::AlignRight);
    if (topLeft != m_topLeft)
        changed += box(m_topLeft, Qt::AlignTop | Qt::AlignLeft) |
                   box(topLeft, Qt::AlignTop | Qt::AlignLeft);
    m_topRight = topRight;
    m_topLeft = topLeft;
    update(changed);
}

QRect CVideoScreenSimple::shownPicture() const {
    return m_picture.isNull() ? QRect() : pictureRect().toAlignedRect().intersected(m_pane);
}

QRect CVideoScreenSimple::overlayBox(const QFont& font, const QRect& area, const QString& text,
                                     Qt::Alignment corner) const {
    constexpr int kMargin = 4;
    constexpr int kPadding = 3;
    // Measuring shapes the text, which costs more than drawing the picture's
    // box: each text is measured once (a new date and time comes with every
    // picture, and its box is asked for when it comes, when it is drawn and
    // when it goes).
    auto known = std::find_if(m_textWidths.begin(), m_textWidths.end(),
                              [&](const TextWidth& w) { return w.text == text && w.font == font; });
    if (known == m_textWidths.end()) {
        known = m_textWidths.begin() + m_nextTextWidth;
        m_nextTextWidth = (m_nextTextWidth + 1) % int(m_textWidths.size());
        const QFontMetrics metrics(font, this);
        *known = {text, font, metrics.horizontalAdvance(text), metrics.height()};
    }
    const QSize size(known->width + 2 * kPadding, known->height + 2 * kPadding);
    const int x = (corner & Qt::AlignRight) ? area.right() - kMargin - size.width() + 1
                                            : area.left() + kMargin;
    return QRect(QPoint(x, area.top() + kMargin), size);
}

// White text on a translucent dark box in a corner of area, so that it reads
// over any picture.
void CVideoScreenSimple::drawOverlayText(QPainter& painter, const QRect& area, const QString& text,
                                         Qt::Alignment corner) {
    const QRect box = overlayBox(font(), area, text, corner);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, 140));
    painter.drawRect(box);
    painter.setPen(Qt::white);
    painter.drawText(box, Qt::AlignCenter | Qt::TextSingleLine, text);
}

void CVideoScreenSimple::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_minimised = width() == 0 || height() == 0;
    if (m_zoom != 1.0 && !m_minimised)
        setView(m_zoom, m_centre); // the same picture point stays at the centre
}

void CVideoScreenSimple::mouseDoubleClickEvent(QMouseEvent* event) {
    if (!m_notify || event->button() != Qt::LeftButton)
        return;
    // The panel sees the double-click at the same point, as if on itself.
    QMouseEvent forwarded(QEvent::MouseButtonDblClick, event->position(), event->scenePosition(),
                          event->globalPosition(), Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(m_notify, &forwarded);
}

} // namespace corvexa
