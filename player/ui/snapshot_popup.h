// The confirmation popup of a snapshot: one line of white text on teal,
// frameless and without an owner window, shown at a screen point and hidden
// two seconds later.
#pragma once

#include "player/ui/dialog_font_scaler.h"

#include <QStringList>
#include <QTimer>
#include <QWidget>

class QLabel;

namespace corvexa {

class CDlgSnapshotStatus final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CDlgSnapshotStatus)

public:
    static constexpr int kHideAfterMs = 2000;

    CDlgSnapshotStatus();

    // Shows text with the popup's top-left corner at the screen point (x, y),
    // and detail (the folder the file went to) on a second line when given.
    // While the popup is shown the visible text, position and timer stay.
    void ShowStatus(const QString& text, int x, int y, const QString& detail = QString());
    // Adds the recorded date and time of the saved picture as the second
    // line of the popup the last ShowStatus brought up. Nothing when that
    // call found the popup already shown (its text stays) or it has a time.
    void ShowRecordedTime(const QString& recordedTime);

    bool isShown() const { return m_shown; }
    QString storedText() const { return m_text; }
    // The label's text: the status line, and the detail line under it when given.
    QString visibleText() const;
    const QTimer& hideTimer() const { return m_hideTimer; }

    // The hide timer's work: hide and stop the timer.
    void onHideTimer();

private:
    // Sizes the popup to the lines (the template's size for one) and shows them.
    void layOut(const QStringList& lines);

    CDialogFontScaler m_scaler;
    QLabel* m_label;
    QSize m_oneLineSize;  // the template's size
    QRect m_oneLineLabel; // the label's place in it
    QString m_text;
    QString m_detail;
    QStringList m_lines;       // the visible lines
    bool m_timeWanted = false; // the last ShowStatus showed the popup afresh
    QTimer m_hideTimer;
    bool m_shown = false;
};

} // namespace corvexa
