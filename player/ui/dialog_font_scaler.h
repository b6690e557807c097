// Lays a window and its controls out from a dialog template at a fixed dots
// per inch, whatever the screen reports, so that the player has the same
// pixel sizes everywhere.
//
// Base units come from the template font as rendered: bx from the average
// width of the 52 Latin letters, by from the font's height. Controls are
// matched by their control id (see setControlId) in template order.
#pragma once

#include "player/ui/dialog_templates.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>

class QWidget;

namespace corvexa {

// Tags a child widget with the control id of its template item.
void setControlId(QWidget* widget, int id);
int controlId(const QWidget* widget);

class CDialogFontScaler final {
public:
    CDialogFontScaler() = default;
    ~CDialogFontScaler() { Detach(); }
    CDialogFontScaler(const CDialogFontScaler&) = delete;
    CDialogFontScaler& operator=(const CDialogFontScaler&) = delete;

    void Attach(QWidget* window, const DialogTemplate& dialog, double dotsPerInch);
    void Detach();

    int baseUnitX() const { return m_baseX; }
    int baseUnitY() const { return m_baseY; }
    // A template rectangle in pixels with the current base units.
    QRect toPixels(int x, int y, int cx, int cy) const;
    QRect toPixels(const DialogItem& item) const {
        return toPixels(item.x, item.y, item.cx, item.cy);
    }

    // The family used for a template face: the face itself when installed,
    // else a metric-compatible substitute.
    static QString familyFor(const char* faceName);
    // The template font at dotsPerInch, as the scaler creates it.
    static QFont dialogFont(const DialogTemplate& dialog, double dotsPerInch);

private:
    template <typename Apply> void forEachMatchingChild(Apply apply) const;

    const DialogTemplate* m_template = nullptr;
    QPointer<QWidget> m_window;
    QFont m_createdFont;
    QFont m_previousFont;
    int m_baseX = 0;
    int m_baseY = 0;
};

} // namespace corvexa
