// Keeps the screen saver off while any panel plays, through the desktop's
// org.freedesktop.ScreenSaver service on the session bus (Inhibit returns a
// cookie, UnInhibit with it releases). Calls are asynchronous, so a slow or
// missing service never holds up the window; without a session bus or
// without the service it does nothing and says nothing. GUI thread only.
#pragma once

#include <QDBusConnection>
#include <QObject>

#include <cstdint>

class QDBusPendingCallWatcher;

namespace corvexa {

class ScreenSaverInhibitor final : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY(ScreenSaverInhibitor)

public:
    // The user's session bus.
    ScreenSaverInhibitor();
    // Another bus (tests run a private one).
    explicit ScreenSaverInhibitor(const QDBusConnection& bus);
    ~ScreenSaverInhibitor() override;

    // What the player wants: held off or not. Repeating a wish does nothing.
    void setInhibited(bool inhibited);
    bool wanted() const { return m_wanted; }
    // Held off now: the service answered Inhibit and no UnInhibit followed.
    bool isInhibited() const { return m_cookie != 0; }

signals:
    // The service's state as this object knows it changed.
    void inhibitionChanged(bool inhibited);

private:
    void onInhibitReply(QDBusPendingCallWatcher* call);
    void release();

    QDBusConnection m_bus;
    bool m_wanted = false;
    bool m_pending = false; // an Inhibit call is on its way
    uint32_t m_cookie = 0;  // 0: not held off
};

} // namespace corvexa
