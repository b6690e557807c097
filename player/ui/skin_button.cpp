/*
 * Draws a button from one picture per state and cuts its outline from a mask image. setSkin fixes
 * the widget's size and shape; after that, painting only picks a picture from the enabled, down
 * and hover states. The skin functions at the end load these pictures by name from the compiled-in
 * resource.
 */
#include "player/ui/skin_button.h"

#include <QPainter>
#include <QRegion>

// Stands outside the namespace because Q_INIT_RESOURCE cannot be used inside one.
static void initArtworkResource() {
    Q_INIT_RESOURCE(artwork);
}

namespace corvexa {

// Collects each row's runs of non-white pixels as rectangles one pixel high. A row 3 of white,
// black, black, white adds the rectangle at (1, 3), two wide. An all-white or null mask gives an
// empty region.
QRegion shapeOfMask(const QImage& mask) {
    // RGB32 stores one 32-bit value per pixel, which the cast to QRgb below relies on.
    const QImage pixels = mask.convertToFormat(QImage::Format_RGB32);
    QRegion shape;
    for (int y = 0; y < pixels.height(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(pixels.constScanLine(y));
        int x = 0;
        while (x < pixels.width()) {
            // The top byte is forced to opaque because qRgb() sets it so; otherwise its content
            // could make a white pixel compare as different.
            if (qRgb(255, 255, 255) == (row[x] | 0xff000000)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < pixels.width() && (row[x] | 0xff000000) != qRgb(255, 255, 255))
                ++x;
            shape += QRect(start, y, x - start, 1);
        }
    }
    return shape;
}

CxSkinButton::CxSkinButton(QWidget* parent) : QAbstractButton(parent) {
    setFocusPolicy(Qt::NoFocus); // no focus picture or focus rectangle
    setAttribute(Qt::WA_Hover);
}

// A skin without a mask changes only the pictures: the size and shape set by an earlier skin stay.
void CxSkinButton::setSkin(const SkinImages& images) {
    m_images = images;
    if (!m_images.mask.isNull()) {
        setFixedSize(m_images.mask.size());
        setMask(shapeOfMask(m_images.mask));
    }
    update();
}

QSize CxSkinButton::sizeHint() const {
    return m_images.mask.isNull() ? QSize(30, 30) : m_images.mask.size();
}

// The order of the tests is the priority: disabled beats pressed, and pressed beats hover. The
// reference points into m_images, so a later setSkin changes what it refers to.
const QImage& CxSkinButton::currentImage() const {
    if (!isEnabled())
        return m_images.disabled;
    if (isDown())
        return m_images.pressed;
    if (m_hover)
        return m_images.hover;
    return m_images.normal;
}

void CxSkinButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.drawImage(0, 0, currentImage());
}

void CxSkinButton::enterEvent(QEnterEvent* event) {
    m_hover = true;
    update();
    QAbstractButton::enterEvent(event);
}

void CxSkinButton::leaveEvent(QEvent* event) {
    m_hover = false;
    update();
    QAbstractButton::leaveEvent(event);
}

namespace {

// The static initialiser registers the resource once, before the first lookup. The name "play"
// becomes ":/icons/play.png"; a picture that cannot be loaded comes back as a null QImage.
QImage artwork(const char* name) {
    static const bool initialised = [] {
        initArtworkResource();
        return true;
    }();
    (void)initialised;
    return QImage(QStringLiteral(":/icons/") + QString::fromLatin1(name) + QStringLiteral(".png"));
}

SkinImages skin(const char* normal, const char* pressed, const char* hover, const char* mask) {
    SkinImages images;
    images.normal = artwork(normal);
    images.pressed = artwork(pressed);
    images.hover = artwork(hover);
    images.disabled = images.normal; // the disabled picture is the normal one
    images.mask = artwork(mask);
    return images;
}

} // namespace

SkinImages playButtonSkin() {
    return skin("play", "play_pressed", "play_hover", "button_mask");
}
SkinImages pauseButtonSkin() {
    return skin("pause", "pause_pressed", "pause_hover", "button_mask");
}
SkinImages stopButtonSkin() {
    return skin("stop", "stop_pressed", "stop_hover", "button_mask");
}
SkinImages snapshotButtonSkin() {
    return skin("snapshot", "snapshot_pressed", "snapshot_hover", "button_mask");
}
SkinImages openButtonSkin() {
    return skin("open", "open_pressed", "open_hover", "button_mask");
}
SkinImages singleLayoutButtonSkin() {
    return skin("single", "single_pressed", "single_hover", "layout_mask");
}
SkinImages quadLayoutButtonSkin() {
    return skin("quad", "quad_pressed", "quad_hover", "layout_mask");
}
// The pressed picture also takes the normal slot, and through skin() the disabled one, so the
// button looks held down at rest. Hovering looks the same whether on or off.
SkinImages syncButtonSkin(bool on) {
    // On, the button keeps its pressed look.
    return on ? skin("sync_pressed", "sync_pressed", "sync_hover", "layout_mask")
              : skin("sync", "sync_pressed", "sync_hover", "layout_mask");
}
QImage applicationIcon() {
    return artwork("corvexa");
}

} // namespace corvexa
