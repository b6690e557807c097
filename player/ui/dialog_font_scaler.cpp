#include "player/ui/dialog_font_scaler.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QVariant>
#include <QWidget>

namespace corvexa {

namespace {

constexpr char kControlIdProperty[] = "corvexaControlId";
constexpr char kBaseUnitText[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";

int scale(int units, int base, double factor) {
    return static_cast<int>(units * base * factor + 0.5);
}

} // namespace

void setControlId(QWidget* widget, int id) {
    widget->setProperty(kControlIdProperty, id);
}

int controlId(const QWidget* widget) {
    const QVariant id = widget->property(kControlIdProperty);
    return id.isValid() ? id.toInt() : 0;
}

QString CDialogFontScaler::familyFor(const char* faceName) {
    const QStringList installed = QFontDatabase::families();
    const QString face = QString::fromUtf8(faceName);
    if (installed.contains(face, Qt::CaseInsensitive))
        return face;
    // "MS Shell Dlg" is an alias of the Windows dialog font; Liberation Sans
    // has Arial's metrics, the closest free match.
    for (const char* substitute : {"Microsoft Sans Serif", "Tahoma", "Liberation Sans", "Arial"}) {
        if (installed.contains(QString::fromLatin1(substitute), Qt::CaseInsensitive))
            return QString::fromLatin1(substitute);
    }
    return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
}

QFont CDialogFontScaler::dialogFont(const DialogTemplate& dialog, double dotsPerInch) {
    QFont font(familyFor(dialog.faceName));
    // Pixel sizes keep the layout independent of the screen's own dots per inch.
    font.setPixelSize(static_cast<int>(dialog.pointSize * dotsPerInch / 72.0 + 0.5));
    font.setWeight(QFont::Normal);
    font.setItalic(false);
    return font;
}

QRect CDialogFontScaler::toPixels(int x, int y, int cx, int cy) const {
    return QRect(scale(x, m_baseX, 0.25), scale(y, m_baseY, 0.125), scale(cx, m_baseX, 0.25),
                 scale(cy, m_baseY, 0.125));
}

// Walks the children in stacking order like the template items: each search
// starts after the previous match, and the pass ends at the first item with
// no matching child.
template <typename Apply> void CDialogFontScaler::forEachMatchingChild(Apply apply) const {
    QList<QWidget*> children;
    for (QObject* child : m_window->children()) {
        if (child->isWidgetType())
            children.append(static_cast<QWidget*>(child));
    }
    qsizetype next = 0;
    for (const DialogItem& item : m_template->items) {
        qsizetype found = -1;
        for (qsizetype k = next; k < children.size(); ++k) {
            if (controlId(children[k]) == item.id) {
                found = k;
                break;
            }
        }
        if (found < 0)
            return;
        apply(children[found], item);
        next = found + 1;
    }
}

void CDialogFontScaler::Attach(QWidget* window, const DialogTemplate& dialog, double dotsPerInch) {
    Detach();
    m_template = &dialog;
    m_window = window;

    m_createdFont = dialogFont(dialog, dotsPerInch);
    m_previousFont = window->font();
    window->setFont(m_createdFont);

    const QFontMetrics metrics(m_createdFont);
    const int extent = metrics.horizontalAdvance(QString::fromLatin1(kBaseUnitText));
    m_baseX = ((extent / 26) + 1) / 2;
    m_baseY = metrics.height();

    // The client area keeps its top-left corner and takes the template size.
    window->resize(scale(dialog.cx, m_baseX, 0.25), scale(dialog.cy, m_baseY, 0.125));

    forEachMatchingChild([this](QWidget* child, const DialogItem& item) {
        child->setGeometry(toPixels(item));
        child->setFont(m_createdFont);
    });
}

void CDialogFontScaler::Detach() {
    if (!m_window) {
        m_template = nullptr;
        return;
    }
    m_window->setFont(m_previousFont);
    forEachMatchingChild(
        [this](QWidget* child, const DialogItem&) { child->setFont(m_previousFont); });
    m_window = nullptr;
    m_template = nullptr;
    m_createdFont = QFont();
    m_previousFont = QFont();
}

} // namespace corvexa
