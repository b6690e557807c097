// Ends the player the normal way on SIGTERM, SIGINT and SIGHUP (a kill, Ctrl+C
// in a terminal, a desktop logout). The signal handler only writes the signal
// number into a socket pair; a notifier on the GUI thread reads it and emits
// quitRequested, where closing the window is safe.
#pragma once

#include <QObject>

class QSocketNotifier;

namespace corvexa {

class QuitSignals final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(QuitSignals)

public:
    // Installs the handlers; one object per process. The previous handlers
    // come back when it goes.
    explicit QuitSignals(QObject* parent = nullptr);
    ~QuitSignals() override;

    bool installed() const { return m_notifier != nullptr; }

signals:
    void quitRequested(int signalNumber);

private:
    void onReadable();

    QSocketNotifier* m_notifier = nullptr;
};

} // namespace corvexa
