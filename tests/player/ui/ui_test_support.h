// Helpers shared by the player's widget tests: a scratch current directory,
// a recorder that stands in for modal message boxes, and a pointer move.
#pragma once

#include "player/ui/ui_messages.h"

#include <QCoreApplication>
#include <QDir>
#include <QMouseEvent>
#include <QString>
#include <QTemporaryDir>
#include <QWidget>

#include <utility>
#include <vector>

namespace corvexa::testing {

// Makes a fresh temporary directory the current one for the guard's life.
class ScratchCurrentDir {
public:
    ScratchCurrentDir() : m_previous(QDir::currentPath()) { QDir::setCurrent(m_dir.path()); }
    ~ScratchCurrentDir() { QDir::setCurrent(m_previous); }
    QString path() const { return m_dir.path(); }
    QStringList files() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

private:
    QTemporaryDir m_dir;
    QString m_previous;
};

// Records the messages the code under test would show.
class MessageRecorder {
public:
    MessageRecorder() {
        m_previous = setMessagePresenter([this](QWidget*, BoxIcon icon, const QString& text) {
            shown.emplace_back(icon, text);
        });
    }
    ~MessageRecorder() { setMessagePresenter(std::move(m_previous)); }

    std::vector<std::pair<BoxIcon, QString>> shown;

private:
    MessagePresenter m_previous;
};

// The pointer moves over widget to at, no button held (hovering).
inline void hover(QWidget& widget, QPoint at) {
    QMouseEvent move(QEvent::MouseMove, at, widget.mapToGlobal(at), Qt::NoButton, Qt::NoButton,
                     Qt::NoModifier);
    QCoreApplication::sendEvent(&widget, &move);
}

} // namespace corvexa::testing
