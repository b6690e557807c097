// The picture area of a control panel: shows the last converted picture
// scaled to fit with its aspect ratio kept and centred, on a gray area with a
// thin border; a plain gray area when there is no picture.
//
// Pictures are converted on the engine thread into the panel's picture
// buffer; the panel copies the picture out under its picture lock on the GUI
// thread and hands it to DrawPicture. All drawing happens in paintEvent.
#pragma once

#include <QImage>
#include <QPointer>
#include <QRect>
#include <QWidget>

namespace corvexa {

class CVideoScreenSimple final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CVideoScreenSimple)

public:
    static constexpr QRgb kBlankColour = 0xff808080;  // (128, 128, 128)
    static constexpr QRgb kBorderColour = 0xff333366; // (0x33, 0x33, 0x66)

    explicit CVideoScreenSimple(QWidget* parent = nullptr);

    // Remembers the widget that receives double-clicks and takes the client
    // area as the pane. Called once by the panel at its first layout.
    void AttachScreen(QWidget* notify);
    // Shows a picture (rows of BGR pixels, as the converter writes them).
    void DrawPicture(const QImage& picture);
    // Drops the picture: the pane shows gray. Nothing while minimised.
    void ShowBlank();

    // Where a w x h picture goes in a W x H pane, in single precision like
    // the rest of the player's drawing arithmetic. Empty when nothing fits.
    static QRect fitPicture(int w, int h, int paneWidth, int paneHeight);

    bool hasPicture() const { return !m_picture.isNull(); }
    const QImage& picture() const { return m_picture; }
    QRect paneRect() const { return m_pane; }
    bool isAttached() const { return m_notify != nullptr; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    QPointer<QWidget> m_notify;
    QRect m_pane;
    bool m_minimised = false;
    QImage m_picture;
};

} // namespace corvexa
