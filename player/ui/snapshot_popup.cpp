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

    m_hideTimer.setInterval(kHideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &CDlgSnapshotStatus::onHideTimer);
}

void CDlgSnapshotStatus::ShowStatus(const QString& text, int x, int y) {
    m_text = text;
    if (m_shown)
        return;
    m_hideTimer.stop();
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
