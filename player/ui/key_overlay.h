// The key overlay: the key table and the mouse's actions drawn over the main
// window, on `?` or F1, until the same keys or Escape close it. It takes no
// mouse input, so the panels under it stay usable.
#pragma once

#include <QWidget>

namespace corvexa {

class CKeyOverlay final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(CKeyOverlay)

public:
    explicit CKeyOverlay(QWidget* parent);

    // The lines shown, key and meaning separated by a tab.
    static QStringList lines();

protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace corvexa
