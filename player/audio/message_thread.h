// A thread with its own message queue: our stand-in for the framework's
// user-interface thread. Messages are handled one at a time, in the order
// they were posted, by the handler given at construction.
//
// The queue is a fixed ring allocated up front, so posting never allocates:
// a sound device's callback may post from its real-time thread. Posting only
// holds the queue's mutex for the few instructions of a push.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace corvexa {

struct ThreadMessage {
    uint32_t id = 0;
    void* wParam = nullptr;
    void* lParam = nullptr;
};

class MessageThread {
public:
    using InitInstance = std::function<bool()>;
    using Handler = std::function<void(const ThreadMessage&)>;

    static constexpr size_t kDefaultCapacity = 256;

    // Starts the thread at once. initInstance runs first on the new thread;
    // when it returns false the thread ends without handling any message.
    MessageThread(InitInstance initInstance, Handler handler, size_t capacity = kDefaultCapacity);
    // Ends the thread after the messages already posted (quit()).
    ~MessageThread();

    MessageThread(const MessageThread&) = delete;
    MessageThread& operator=(const MessageThread&) = delete;

    // False when the queue is full or the thread is ending.
    bool post(const ThreadMessage& message);

    // Handles what is queued, then ends and joins the thread. Not to be
    // called from the thread itself. Safe to call more than once.
    void quit();

    // Returns once the thread has handled every message posted before the
    // call (at once when the thread has ended). Not from the thread itself.
    void sync();

    // The thread's id, known once the constructor has returned.
    std::thread::id id() const { return m_thread.get_id(); }

private:
    void run(const InitInstance& initInstance);

    static constexpr uint32_t kMsgSync = 0xFFFFFFFF; // wParam: the SyncPoint to release

    Handler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_posted;
    std::vector<ThreadMessage> m_ring; // guarded by m_mutex, as are the three below
    size_t m_head = 0;
    size_t m_count = 0;
    bool m_quitting = false;
    std::thread m_thread;
};

} // namespace corvexa
