// Modal message boxes of the player. Tests replace the presenter to record
// what would be shown instead of blocking on a modal loop.
#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace corvexa {

enum class BoxIcon { None, Error };

using MessagePresenter = std::function<void(QWidget* parent, BoxIcon icon, const QString& text)>;

// Shows a modal box with an OK button (on the calling thread, the GUI thread).
void showMessage(QWidget* parent, BoxIcon icon, const QString& text);

// Installs a presenter and returns the one it replaces; an empty one restores the modal box.
MessagePresenter setMessagePresenter(MessagePresenter presenter);

} // namespace corvexa
