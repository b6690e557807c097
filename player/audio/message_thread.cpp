/*
 * Carries messages from posting threads to one handling thread through a fixed ring guarded by
 * m_mutex. post() fills the slot behind the last message; run() takes the head out and handles it
 * with the mutex released. sync() sends a marker through the same ring, so it is reached after the
 * messages posted earlier.
 */
#include "player/audio/message_thread.h"

namespace corvexa {

MessageThread::MessageThread(InitInstance initInstance, Handler handler, size_t capacity)
    : m_handler(std::move(handler)), m_ring(capacity ? capacity : 1),
      m_thread([this, init = std::move(initInstance)] { run(init); }) {}

MessageThread::~MessageThread() {
    quit();
}

bool MessageThread::post(const ThreadMessage& message) {
    {
        std::lock_guard lock(m_mutex);
        if (m_quitting || m_count == m_ring.size())
            return false;
        // With 4 slots, head 3 and 2 queued, the next slot is (3 + 2) % 4 = 1.
        m_ring[(m_head + m_count) % m_ring.size()] = message;
        ++m_count;
    }
    m_posted.notify_one();
    return true;
}

namespace {

struct SyncPoint {
    std::mutex mutex;
    std::condition_variable reached;
    bool done = false;
};

} // namespace

void MessageThread::sync() {
    SyncPoint point;
    if (!post({kMsgSync, &point, nullptr}))
        return;
    std::unique_lock lock(point.mutex);
    point.reached.wait(lock, [&point] { return point.done; });
}

void MessageThread::quit() {
    {
        std::lock_guard lock(m_mutex);
        // From here post() refuses, so the queue can only shrink and run() reaches its exit.
        m_quitting = true;
    }
    m_posted.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void MessageThread::run(const InitInstance& initInstance) {
    if (initInstance && !initInstance())
        return;
    for (;;) {
        ThreadMessage message;
        {
            std::unique_lock lock(m_mutex);
            m_posted.wait(lock, [this] { return m_count > 0 || m_quitting; });
            if (m_count == 0)
                return; // quitting, and everything posted before has been handled
            message = m_ring[m_head];
            m_head = (m_head + 1) % m_ring.size();
            --m_count;
        }
        if (message.id == kMsgSync) {
            auto* point = static_cast<SyncPoint*>(message.wParam);
            std::lock_guard lock(point->mutex);
            // Set and notified under the lock: point lives on sync()'s stack and may be gone once
            // the waiter sees done.
            point->done = true;
            point->reached.notify_one();
            continue;
        }
        m_handler(message);
    }
}

} // namespace corvexa
