// WorkerThread: the body runs on its own thread, the run state reads 2 while
// it runs, Stop waits for the body (or gives up when told to), and a stopped
// thread can be started again.
#include "common/worker_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace corvexa {
namespace {

// A body that reports its thread and state, then loops while it is asked to
// run. It can be held inside one iteration, which makes it deaf to Stop
// until released.
class ProbeThread final : public WorkerThread {
public:
    ~ProbeThread() override {
        release();
        Join();
    }

    void holdInside() {
        std::lock_guard lock(m_mutex);
        m_held = true;
    }
    void release() {
        std::lock_guard lock(m_mutex);
        m_held = false;
        m_changed.notify_all();
    }
    void waitUntilEntered() {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [this] { return m_entered; });
    }

    std::thread::id bodyThread;
    int stateSeenInside = -1;
    std::atomic<int> runs{0};

protected:
    void Run() override {
        ++runs;
        {
            std::unique_lock lock(m_mutex);
            bodyThread = std::this_thread::get_id();
            stateSeenInside = runState();
            m_entered = true;
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        }
        while (runState() == kRunning)
            std::this_thread::yield();
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_held = false;
    bool m_entered = false;
};

TEST(WorkerThread, BodyRunsOnItsOwnThreadAndStopWaitsForIt) {
    ProbeThread t;
    EXPECT_EQ(t.runState(), WorkerThread::kIdle);
    EXPECT_EQ(t.Start(), 1);
    t.waitUntilEntered();
    EXPECT_NE(t.bodyThread, std::this_thread::get_id());
    EXPECT_EQ(t.stateSeenInside, WorkerThread::kRunning);
    EXPECT_EQ(t.runState(), WorkerThread::kRunning);
    EXPECT_EQ(t.Start(), 0) << "a second body while one runs";

    EXPECT_EQ(t.Stop(10000), 1);
    EXPECT_NE(t.runState(), WorkerThread::kRunning);
    EXPECT_FALSE(t.threadAlive());
    EXPECT_EQ(t.runs.load(), 1);
}

TEST(WorkerThread, StopThatRunsOutOfTimeLeavesTheBodyToBeJoined) {
    ProbeThread t;
    t.holdInside();
    t.Start();
    t.waitUntilEntered();

    EXPECT_EQ(t.Stop(0), 0) << "the body is held and cannot have returned";
    EXPECT_NE(t.runState(), WorkerThread::kRunning);
    EXPECT_TRUE(t.threadAlive());

    t.release();
    t.Join();
    EXPECT_FALSE(t.threadAlive());
    EXPECT_EQ(t.runState(), WorkerThread::kIdle);
}

TEST(WorkerThread, StartsAgainAfterStopAndAfterATimedOutStop) {
    ProbeThread t;
    t.Start();
    t.waitUntilEntered();
    EXPECT_EQ(t.Stop(10000), 1);
    EXPECT_EQ(t.Start(), 1);
    EXPECT_EQ(t.Stop(10000), 1);

    // A start after a stop that gave up waits for the old body first, so
    // two bodies never run at once.
    ProbeThread u;
    u.holdInside();
    u.Start();
    u.waitUntilEntered();
    EXPECT_EQ(u.Stop(0), 0);
    std::thread releaser([&u] { u.release(); });
    EXPECT_EQ(u.Start(), 1);
    releaser.join();
    EXPECT_EQ(u.Stop(10000), 1);
    EXPECT_EQ(u.runs.load(), 2);
}

TEST(WorkerThread, StopWithoutAThreadReturnsAtOnce) {
    ProbeThread t;
    EXPECT_EQ(t.Stop(10000), 1);
    EXPECT_EQ(t.runState(), WorkerThread::kIdle);
}

} // namespace
} // namespace corvexa
