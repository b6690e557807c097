/*
 * Shows a small frameless window with the result of a snapshot and hides it by timer. ShowStatus
 * opens it with the status and an optional detail, ShowRecordedTime may add a line to that same
 * showing, and both size it through layOut. m_shown guards the cycle: until onHideTimer clears it,
 * a further ShowStatus changes only the stored text.
 */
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
    // Showing the popup must not take the keyboard focus from the window in use.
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
    // Read right after Attach and before any layOut, since these are the base sizes that layOut
    // grows from and returns to.
    m_oneLineSize = size();
    m_oneLineLabel = m_label->geometry();

    // The timer is not single-shot, so onHideTimer has to stop it.
    m_hideTimer.setInterval(kHideAfterMs);
    connect(&m_hideTimer, &QTimer::timeout, this, &CDlgSnapshotStatus::onHideTimer);
}

void CDlgSnapshotStatus::ShowStatus(const QString& text, int x, int y, const QString& detail) {
    m_text = detail.isEmpty() ? text : text + u'\n' + detail;
    // Must be taken before m_shown changes. When the popup is already up this becomes false, so
    // the time of a later snapshot is not put under an earlier one's text.
    m_timeWanted = !m_shown;
    if (m_shown)
        return;
    m_hideTimer.stop();
    m_lines = QStringList{text};
    if (!detail.isEmpty())
        m_lines.append(detail);
    layOut(m_lines);
    move(x, y);
    show();
    m_shown = true;
    m_hideTimer.start();
}

void CDlgSnapshotStatus::ShowRecordedTime(const QString& recordedTime) {
    if (!m_shown || !m_timeWanted || recordedTime.isEmpty())
        return;
    m_timeWanted = false;
    // Index 1 puts the time between status and detail: {status, folder} becomes {status, time,
    // folder}. The hide timer is not restarted.
    m_lines.insert(1, recordedTime);
    layOut(m_lines);
}

void CDlgSnapshotStatus::layOut(const QStringList& lines) {
    // Each line past the first makes the popup one line taller, and it is
    // as wide as its longest line.
    if (lines.size() <= 1) {
        resize(m_oneLineSize);
        m_label->setGeometry(m_oneLineLabel);
    } else {
        const QFontMetrics metrics = m_label->fontMetrics();
        int textWidth = 0;
        for (const QString& line : lines)
            textWidth = std::max(textWidth, metrics.horizontalAdvance(line) + 4);
        const int width = std::max(m_oneLineLabel.width(), textWidth);
        // Three lines at a line spacing of 15 make both label and popup 30 pixels taller.
        const int more = static_cast<int>(lines.size() - 1) * metrics.lineSpacing();
        m_label->setGeometry(m_oneLineLabel.x(), m_oneLineLabel.y(), width,
                             m_oneLineLabel.height() + more);
        // The label's left margin is repeated on the right: a label at x = 10 and 240 wide needs a
        // popup of at least 260.
        resize(std::max(m_oneLineSize.width(), width + 2 * m_oneLineLabel.x()),
               m_oneLineSize.height() + more);
    }
    m_label->setText(lines.join(u'\n'));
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
