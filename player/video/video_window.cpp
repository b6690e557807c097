#include "player/video/video_window.h"

#include <QCoreApplication>
#include <QMouseEvent>
#include <QPainter>

namespace corvexa {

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

void CVideoScreenSimple::DrawPicture(const QImage& picture) {
    m_picture = picture;
    update();
}

void CVideoScreenSimple::ShowBlank() {
    if (m_minimised)
        return;
    m_picture = QImage();
    update();
}

void CVideoScreenSimple::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    m_pane = QRect(0, 0, width(), height());
    painter.setPen(QColor::fromRgb(kBorderColour));
    painter.setBrush(QColor::fromRgb(kBlankColour));
    painter.drawRect(m_pane.adjusted(0, 0, -1, -1));
    if (m_picture.isNull())
        return;
    const QRect target =
        fitPicture(m_picture.width(), m_picture.height(), m_pane.width(), m_pane.height());
    if (target.isEmpty())
        return;
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(target, m_picture);
}

void CVideoScreenSimple::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    m_minimised = width() == 0 || height() == 0;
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
