/*
 * Passes each message to one replaceable function or, while that is empty, to a Qt message box
 * that blocks until it is closed.
 */
#include "player/ui/ui_messages.h"

#include <QMessageBox>

namespace corvexa {

namespace {

// Built on first use, so a presenter can be installed even while other globals are still being
// initialised.
MessagePresenter& presenter() {
    static MessagePresenter current;
    return current;
}

} // namespace

void showMessage(QWidget* parent, BoxIcon icon, const QString& text) {
    if (presenter()) {
        presenter()(parent, icon, text);
        return;
    }
    QMessageBox box(icon == BoxIcon::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QStringLiteral("Corvexa"), text, QMessageBox::Ok, parent);
    // Messages carry paths from the user's files: plain text, never markup.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}

MessagePresenter setMessagePresenter(MessagePresenter next) {
    MessagePresenter previous = std::move(presenter());
    presenter() = std::move(next);
    return previous;
}

} // namespace corvexa
