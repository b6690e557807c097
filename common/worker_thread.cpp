/*
 * Runs the derived class's Run() on one thread at a time. The body reports its end through
 * m_bodyReturned under m_mutex. Stop and Join wait for that report first, so the join itself only
 * covers the thread's exit.
 */
#include "common/worker_thread.h"

#include <chrono>

namespace corvexa {

WorkerThread::WorkerThread(bool /*autoDelete*/) {}

WorkerThread::~WorkerThread() {
    m_runState.store(kStopping, std::memory_order_release);
    Join();
}

bool WorkerThread::threadAlive() const {
    std::lock_guard lock(m_mutex);
    return m_thread.joinable();
}

int WorkerThread::Start() {
    if (runState() == kRunning)
        return 0;
    // A previous body that was stopped (or returned by itself) is joined first.
    Join();
    std::lock_guard lock(m_mutex);
    // Cleared before the new thread exists; with true left over from the last body, Stop would
    // skip its timed wait and block in join.
    m_bodyReturned = false;
    m_runState.store(kRunning, std::memory_order_release);
    m_thread = std::thread(&WorkerThread::body, this);
    return 1;
}

void WorkerThread::body() {
    Run();
    std::lock_guard lock(m_mutex);
    m_bodyReturned = true;
    m_runState.store(kIdle, std::memory_order_release);
    m_returned.notify_all();
}

int WorkerThread::Stop(unsigned int timeoutMs) {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return 1;
    // A body that ended by itself has already set kIdle, and none is left to replace a kStopping
    // written now.
    if (!m_bodyReturned)
        m_runState.store(kStopping, std::memory_order_release);
    if (!m_returned.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [this] { return m_bodyReturned; }))
        return 0;
    std::thread finished = std::move(m_thread);
    lock.unlock();
    finished.join();
    return 1;
}

void WorkerThread::Join() {
    std::unique_lock lock(m_mutex);
    if (!m_thread.joinable())
        return;
    m_returned.wait(lock, [this] { return m_bodyReturned; });
    std::thread finished = std::move(m_thread);
    lock.unlock();
    finished.join();
}

} // namespace corvexa
