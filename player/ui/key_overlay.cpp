/*
 * Draws the key and mouse tables as a two-column box in the middle of the widget. lines() joins
 * each row with a tab, and paintEvent() splits it again to measure and draw the columns. The text
 * is rebuilt at each paint; the owner sets size and visibility.
 */
#include "player/ui/key_overlay.h"

#include "player/ui/key_bindings.h"

#include <QPainter>

namespace corvexa {

namespace {
// Alpha 200 of 255 lets the picture show faintly through.
const QColor kOverlayBackground(0, 0, 0, 200);
const QColor kOverlayFrame(255, 255, 0); // the slider thumb's yellow
const QColor kOverlayText(230, 230, 230);
constexpr int kMargin = 16;
} // namespace

CKeyOverlay::CKeyOverlay(QWidget* parent) : QWidget(parent) {
    // Clicks pass through to the widget beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Keyboard focus stays where it was when the overlay appears.
    setFocusPolicy(Qt::NoFocus);
    hide();
}

QStringList CKeyOverlay::lines() {
    QStringList result;
    for (const KeyBinding& binding : keyBindings())
        result << QString::fromLatin1(binding.keyLabel) + u'\t' +
                      QString::fromUtf8(binding.chinese);
    for (const MouseHint& hint : mouseHints())
        result << QString::fromLatin1(hint.label) + u'\t' + QString::fromUtf8(hint.chinese);
    return result;
}

void CKeyOverlay::paintEvent(QPaintEvent*) {
    const QStringList text = lines();
    QPainter painter(this);
    const QFontMetrics metrics = painter.fontMetrics();
    int keyWidth = 0;
    int meaningWidth = 0;
    for (const QString& line : text) {
        keyWidth = std::max(keyWidth, metrics.horizontalAdvance(line.section(u'\t', 0, 0)));
        meaningWidth = std::max(meaningWidth, metrics.horizontalAdvance(line.section(u'\t', 1)));
    }
    const int lineHeight = metrics.height() + 2;
    // Three margins: left edge, between the columns, right edge.
    const int boxWidth = keyWidth + meaningWidth + 3 * kMargin;
    const int boxHeight = lineHeight * int(text.size()) + 2 * kMargin;
    const QRect box((width() - boxWidth) / 2, (height() - boxHeight) / 2, boxWidth, boxHeight);
    painter.setPen(kOverlayFrame);
    painter.setBrush(kOverlayBackground);
    // A one-pixel outline reaches one pixel past the rectangle's size.
    painter.drawRect(box.adjusted(0, 0, -1, -1));
    painter.setPen(kOverlayText);
    // drawText() takes the baseline, hence the ascent.
    int y = box.top() + kMargin + metrics.ascent();
    for (const QString& line : text) {
        painter.drawText(box.left() + kMargin, y, line.section(u'\t', 0, 0));
        painter.drawText(box.left() + 2 * kMargin + keyWidth, y, line.section(u'\t', 1));
        y += lineHeight;
    }
}

} // namespace corvexa
