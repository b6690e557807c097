#include "player/ui/snapshot_popup.h"

#include <QLabel>
#include <QPalette>

namespace corvexa {

namespace {
const QColor kPopupBackground(64, 128, 128);
} // namespace

CDlgSnapshotStatus::CDlgSnapshotStatus()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus),
      m_label(new QLabel(this)) {
    setAttribute(Qt::WA_ShowWithoutActivating);
    setAutoFillBackground(true);
    QPalette colours = palette();
    colours.setColor(QPalette::Window, kPopupBackground);
    setPalette(colours);

    setControlId(m_label, kIdStatusText);
    // The status names a file and a device: plain text, never markup.
    m_label->setTextFormat(Qt::PlainText);
    QPalette text = m_label->palette();
    text.setColor(QPalette::WindowText, Qt::white);
    m_label->setPalette(text);
    m_label->setAutoFillBackground(false);

    m_scaler.Attach(this, snapshotStatusTemplate(), 96.0);
    m_oneLineSize = size();
    m_oneLineLabel = m_label->geometry();

    m_hideTimer.setInterval(kHideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &CDlgSnapshotStatus::onHideTimer);
}

void CDlgSnapshotStatus::ShowStatus(const QString& text, int x, int y, const QString& detail) {
    m_text = detail.isEmpty() ? text : text + u'\n' + detail;
    if (m_shown)
        return;
    m_hideTimer.stop();
    // A detail line makes the popup one line taller and as wide as its longer line.
    if (detail.isEmpty()) {
        resize(m_oneLineSize);
        m_label->setGeometry(m_oneLineLabel);
    } else {
        const QFontMetrics metrics = m_label->fontMetrics();
        const int textWidth =
            std::max(metrics.horizontalAdvance(text), metrics.horizontalAdvance(detail)) + 4;
        const int width = std::max(m_oneLineLabel.width(), textWidth);
        const int height = m_oneLineLabel.height() + metrics.lineSpacing();
        m_label->setGeometry(m_oneLineLabel.x(), m_oneLineLabel.y(), width, height);
        resize(std::max(m_oneLineSize.width(), width + 2 * m_oneLineLabel.x()),
               m_oneLineSize.height() + metrics.lineSpacing());
    }
    move(x, y);
    show();
    m_shown = true;
    m_hideTimer.start();
    m_label->setText(m_text);
}

QString CDlgSnapshotStatus::visibleText() const {
    return m_label->text();
}

void CDlgSnapshotStatus::onHideTimer() {
    hide();
    m_shown = false;
    m_hideTimer.stop();
}

} // namespace corvexa
