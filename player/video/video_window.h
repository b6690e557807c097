// The picture area of a control panel: shows the last converted picture
// scaled to fit with its aspect ratio kept and centred, on a gray area with a
// thin border; a plain gray area when there is no picture.
//
// Zoom and pan: the wheel zooms around the pointer from 1x (the whole
// picture fits) to 16x, a left drag moves a zoomed picture, and the picture
// never leaves a gap on a side where it is larger than the area (on a side
// where it is smaller it stays centred). The view is kept as a zoom factor
// and the picture point at the area's centre, so it survives new pictures
// of the same size (playing while zoomed) and resizes; a picture of another
// size or a blank area goes back to 1x. Only the view changes: the picture
// itself, and so every snapshot, stays whole.
//
// The panel hands over each picture already scaled and converted to the size
// it is drawn at the whole-picture view (DrawScaledPicture), so painting it
// is a plain copy; the full-size picture is converted from the panel only
// when something needs it (a zoomed view, picture()). DrawPicture takes a
// full-size picture and lets Qt scale it. All drawing happens in paintEvent.
#pragma once

#include <QFont>
#include <QImage>
#include <QPointF>
#include <QPointer>
#include <QRect>
#include <QRectF>
#include <QRegion>
#include <QString>
#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;

namespace corvexa {

class CVideoScreenSimple final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CVideoScreenSimple)

public:
    static constexpr QRgb kBlankColour = 0xff808080;  // (128, 128, 128)
    static constexpr QRgb kBorderColour = 0xff333366; // (0x33, 0x33, 0x66)
    // The frame of the selected panel: the skin's slider-thumb yellow.
    static constexpr QRgb kSelectedColour = 0xffffff00;
    static constexpr double kMaxZoom = 16.0;
    // One wheel notch (120 eighths of a degree) zooms by this factor.
    static constexpr double kZoomPerNotch = 1.25;

    explicit CVideoScreenSimple(QWidget* parent = nullptr);

    // Remembers the widget that receives double-clicks and takes the client
    // area as the pane. Called once by the panel at its first layout.
    void AttachScreen(QWidget* notify);
    // Shows a picture (rows of BGR pixels, as the converter writes them)
    // with its motion areas: one byte per 16 x 16 macroblock in raster order,
    // non-zero inside an area (PictureDescriptor::motionMacroblocks); empty
    // for a picture without areas.
    void DrawPicture(const QImage& picture, std::vector<uint8_t> motionMacroblocks = {});
    // The image a scaled picture is written into before DrawScaledPicture:
    // size pixels of 32 bits (QImage::Format_RGB32), kept from picture to
    // picture so that playing allocates nothing.
    QImage& scaledPictureBuffer(QSize size);
    // Shows a picture of pictureSize whose scaled version, at the size the
    // whole-picture view draws it (scaledSize), is in scaledPictureBuffer.
    // fill writes the full-size picture (BGR rows, as DrawPicture's) into the
    // image it is given; it is called only when that is needed, at most once
    // per picture. motionMacroblocks as for DrawPicture.
    void DrawScaledPicture(QSize pictureSize, std::function<void(QImage&)> fill,
                           std::vector<uint8_t> motionMacroblocks = {});
    // The size a pictureSize picture is drawn at in the whole-picture view,
    // or an empty size when the view is zoomed for pictures of that size
    // (then only the full-size picture serves).
    QSize scaledSize(QSize pictureSize) const;
    // Drops the picture: the pane shows gray. Nothing while minimised.
    void ShowBlank();

    // Where a w x h picture goes in a W x H pane, in single precision like
    // the rest of the player's drawing arithmetic. Empty when nothing fits.
    static QRect fitPicture(int w, int h, int paneWidth, int paneHeight);

    // Zoom relative to the whole picture fitting the area: the wheel keeps
    // it within 1 to kMaxZoom; showActualPixels may go below 1 for a picture
    // smaller than the area. The anchor (widget coordinates) keeps showing
    // the same picture point where the bounds allow.
    void zoomAt(QPointF anchor, double factor);
    void resetZoom();
    // One picture pixel to one screen pixel, around the area's centre.
    void showActualPixels();
    double zoom() const { return m_zoom; }
    // Where the picture is drawn, in widget coordinates (larger than the
    // widget when zoomed); empty without a picture.
    QRectF pictureRect() const;
    // The picture point (in picture pixels) drawn at a widget point.
    QPointF mapToPicture(QPointF widgetPoint) const;

    // Draws the selected panel's frame over the picture.
    void setHighlighted(bool highlighted);
    bool isHighlighted() const { return m_highlighted; }

    // Texts drawn over the picture: the recorded date and time of the picture
    // at the top right, the playback speed at the top left; empty for none.
    // Plain text (never interpreted as markup). The date and time show only
    // with a picture.
    void setOverlayTexts(const QString& topRight, const QString& topLeft);
    const QString& topRightText() const { return m_topRight; }
    const QString& topLeftText() const { return m_topLeft; }
    // The panel has no footage at the time shown by the panels playing in
    // step: its last picture is dimmed under kNoRecordingText.
    static constexpr const char* kNoRecordingText = "no recording at this time";
    void setNoRecording(bool noRecording);
    bool noRecording() const { return m_noRecording; }

    // The motion areas of the picture shown, outlined over it while on (off
    // at first). Drawn in kMotionColour through the picture's own mapping,
    // so zoom and pan keep them on the macroblocks they belong to.
    static constexpr QRgb kMotionColour = 0xffff3030;
    void setMotionAreasShown(bool shown);
    bool motionAreasShown() const { return m_motionShown; }
    // The picture's motion areas in picture pixels; empty without areas.
    QRegion motionRegion() const;

    bool hasPicture() const { return !m_picture.isNull(); }
    // The full-size picture (converted now if it was not yet).
    const QImage& picture() const;
    QRect paneRect() const { return m_pane; }
    bool isAttached() const { return m_notify != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    // DrawPicture's work; samePlace: the picture before had the same size,
    // so at 1x only the picture's rectangle needs painting.
    void showPicture(const QImage& picture, std::vector<uint8_t> motionMacroblocks, bool samePlace);
    // Picture pixels to widget pixels at the current zoom.
    double scale() const;
    // Sets zoom and centre, then keeps the picture within the bounds.
    void setView(double zoom, QPointF centre);
    // The part of the area the picture covers; empty without a picture.
    QRect shownPicture() const;
    // The box of an overlay text in a corner of area.
    QRect overlayBox(const QFont& font, const QRect& area, const QString& text,
                     Qt::Alignment corner) const;
    void drawOverlayText(QPainter& painter, const QRect& area, const QString& text,
                         Qt::Alignment corner);
    void updateCursor();
    void drawMotionOutline(QPainter& painter);

    QPointer<QWidget> m_notify;
    QRect m_pane;
    bool m_minimised = false;
    bool m_highlighted = false;
    // Full size; its pixels are written by m_fill on first use when set.
    mutable QImage m_picture;
    mutable std::function<void(QImage&)> m_fill;
    QImage m_shown;                // m_picture scaled for the whole-picture view; may be null
    std::vector<uint8_t> m_motion; // m_picture's macroblocks, see DrawPicture
    bool m_motionShown = false;
    QString m_topRight;
    QString m_topLeft;
    // The last texts measured for overlayBox, in turn.
    struct TextWidth {
        QString text;
        QFont font;
        int width = 0;
        int height = 0;
    };
    mutable std::array<TextWidth, 4> m_textWidths;
    mutable int m_nextTextWidth = 0;
    bool m_noRecording = false;
    double m_zoom = 1.0;
    QPointF m_centre; // the picture point at the widget's centre (zoom != 1)
    bool m_panning = false;
    QPointF m_panStart;       // where the drag began, widget coordinates
    QPointF m_panStartCentre; // m_centre then
};

} // namespace corvexa
