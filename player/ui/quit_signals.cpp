/*
 * Turns Unix signals into a Qt signal by way of a socket pair. The handler writes one byte, the
 * notifier wakes the event loop, and onReadable drains the socket and emits quitRequested. The
 * sockets and the previous handlers are globals because a signal handler receives no object
 * pointer.
 */
#include "player/ui/quit_signals.h"

#include <QSocketNotifier>

#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace corvexa {

namespace {

constexpr std::array<int, 3> kQuitSignals = {SIGTERM, SIGINT, SIGHUP};

// [0] written by the handler, [1] read on the GUI thread.
int g_pipe[2] = {-1, -1};
struct sigaction g_previous[kQuitSignals.size()];

// errno is restored because the handler may interrupt code that has yet to read it after a failed
// call.
extern "C" void onQuitSignal(int signalNumber) {
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    // Async-signal-safe; a full socket means a quit is already pending.
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
    errno = savedErrno;
}

} // namespace

// A second object finds the sockets open and returns without a notifier, so installed() is false
// and its destructor leaves the first one's handlers alone.
QuitSignals::QuitSignals(QObject* parent) : QObject(parent) {
    if (g_pipe[0] >= 0)
        return;
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, g_pipe) != 0) {
        g_pipe[0] = g_pipe[1] = -1;
        return;
    }
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &QuitSignals::onReadable);
    for (size_t i = 0; i < kQuitSignals.size(); ++i) {
        struct sigaction action {};
        action.sa_handler = onQuitSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESTART;
        sigaction(kQuitSignals[i], &action, &g_previous[i]);
    }
}

QuitSignals::~QuitSignals() {
    if (!m_notifier)
        return;
    // The old handlers go back before the sockets close, so that onQuitSignal is not left
    // installed with a closed descriptor.
    for (size_t i = 0; i < kQuitSignals.size(); ++i)
        sigaction(kQuitSignals[i], &g_previous[i], nullptr);
    delete m_notifier;
    m_notifier = nullptr;
    ::close(g_pipe[0]);
    ::close(g_pipe[1]);
    g_pipe[0] = g_pipe[1] = -1;
}

void QuitSignals::onReadable() {
    unsigned char byte = 0;
    int last = 0;
    // The socket is non-blocking, so the loop ends once it is drained. Several waiting signals
    // give one emission with the last number.
    while (::read(g_pipe[1], &byte, 1) == 1)
        last = byte;
    if (last != 0)
        emit quitRequested(last);
}

} // namespace corvexa
