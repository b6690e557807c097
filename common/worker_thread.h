// A thread object that runs a derived class's body on its own std::thread.
//
// Start() begins Run() on a new thread; the run state reads kRunning from
// then until the body returns. Stop(ms) asks the body to end (the run state
// stops reading kRunning, which the body's loop checks) and waits at most ms
// milliseconds for it to return. A body that has not returned in time keeps
// running: the caller decides whether to wait longer (Join) before it frees
// anything the body uses. The thread is always joined, at the latest by the
// destructor, so a std::thread is never destroyed while joinable.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvexa {

class WorkerThread {
public:
    enum RunState : int {
        kIdle = 0,     // no body running
        kStopping = 1, // Stop() was called; the body has not returned yet
        kRunning = 2,  // the body runs and has not been asked to stop
    };

    // The flag is kept for callers that pass one; a WorkerThread never
    // deletes itself.
    explicit WorkerThread(bool autoDelete = false);
    // The derived class must have stopped its body before its own members go
    // away; this only joins a thread whose body has already been told to end.
    virtual ~WorkerThread();

    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // Starts Run() on a new thread. Returns 1 when a thread was started, 0 when
    // one is still running. A body that was stopped but has not returned yet
    // is waited for first, so two bodies never run at once.
    virtual int Start();
    // Asks the body to end and waits at most timeoutMs milliseconds for it.
    // Returns 1 when no body runs any more, 0 when the time ran out.
    virtual int Stop(unsigned int timeoutMs);

    // Waits without a time limit for the body to return and joins the thread.
    void Join();

    int runState() const { return m_runState.load(std::memory_order_acquire); }
    // True while a thread exists that has not been joined (running, or
    // stopped but not yet returned or joined).
    bool threadAlive() const;

protected:
    // The thread body. Loops while runState() == kRunning.
    virtual void Run() = 0;

private:
    void body();

    std::atomic<int> m_runState{kIdle};
    mutable std::mutex m_mutex; // guards m_thread and m_bodyReturned
    std::condition_variable m_returned;
    bool m_bodyReturned = true;
    std::thread m_thread;
};

} // namespace corvexa
