/*
 * Asks the desktop over D-Bus to hold the screen saver off and gives the hold back later.
 * setInhibited records the wish and onInhibitReply compares it with what the service granted, so a
 * wish that changes during a call is settled when the answer arrives. At most one Inhibit is under
 * way, and none is sent while a cookie is held.
 */
#include "player/ui/screen_saver_inhibitor.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

namespace corvexa {

namespace {
const QString kService = QStringLiteral("org.freedesktop.ScreenSaver");
const QString kPath = QStringLiteral("/org/freedesktop/ScreenSaver");
const QString kInterface = QStringLiteral("org.freedesktop.ScreenSaver");

QDBusMessage call(const QString& method) {
    return QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
}
} // namespace

ScreenSaverInhibitor::ScreenSaverInhibitor() : m_bus(QDBusConnection::sessionBus()) {}

ScreenSaverInhibitor::ScreenSaverInhibitor(const QDBusConnection& bus) : m_bus(bus) {}

ScreenSaverInhibitor::~ScreenSaverInhibitor() {
    if (m_cookie != 0 && m_bus.isConnected()) {
        QDBusMessage message = call(QStringLiteral("UnInhibit"));
        message << m_cookie;
        m_bus.send(message); // no reply awaited while the player closes
    }
}

void ScreenSaverInhibitor::setInhibited(bool inhibited) {
    if (inhibited == m_wanted)
        return;
    m_wanted = inhibited;
    if (!m_bus.isConnected())
        return;
    if (!inhibited) {
        release(); // an Inhibit still on its way is released when it answers
        return;
    }
    // Stopping and starting again during a call sends nothing new: the pending answer is simply
    // kept, since m_wanted is true again by then.
    if (m_pending || m_cookie != 0)
        return;
    QDBusMessage message = call(QStringLiteral("Inhibit"));
    message << QStringLiteral("Corvexa") << QStringLiteral("Playing a recording");
    m_pending = true;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            &ScreenSaverInhibitor::onInhibitReply);
}

void ScreenSaverInhibitor::onInhibitReply(QDBusPendingCallWatcher* watcher) {
    // The watcher is the sender of the signal being handled, so it must not be deleted directly
    // here.
    watcher->deleteLater();
    // Cleared before the error return, so that a failed call does not block the next attempt.
    m_pending = false;
    const QDBusPendingReply<uint32_t> reply = *watcher;
    if (reply.isError() || reply.value() == 0)
        return; // no such service: the screen saver is not ours to hold
    m_cookie = reply.value();
    emit inhibitionChanged(true);
    if (!m_wanted)
        release(); // playing stopped while the call was on its way
}

// With an Inhibit still unanswered there is no cookie yet, and nothing is sent. The cookie is
// zeroed before the signal goes out, so a slot that asks isInhibited() gets the new state and a
// repeated release does nothing.
void ScreenSaverInhibitor::release() {
    if (m_cookie == 0)
        return;
    QDBusMessage message = call(QStringLiteral("UnInhibit"));
    message << m_cookie;
    m_cookie = 0;
    m_bus.asyncCall(message);
    emit inhibitionChanged(false);
}

} // namespace corvexa
