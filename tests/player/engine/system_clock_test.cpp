// The real tick source: ticks slept through are not woken for, a hurry brings
// the next tick back, and a wake ends a skip. Bounds are loose where the
// machine decides (how late a thread runs); a timer never fires early, so the
// lower bounds are exact.
#include "player/engine/system_clock.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace corvexa {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// Far more than any wait here needs; a wait that reaches it was not ended.
constexpr milliseconds kLate{500};

TEST(PeriodicTickSource, SleepsThroughSkippedTicksOnTheGrid) {
    PeriodicTickSource ticks;
    ticks.arm();
    ASSERT_EQ(ticks.wait(), ITickSource::Signal::Tick);
    for (const int count : {1, 4, 9}) {
        SCOPED_TRACE(count);
        const auto skipped = Clock::now();
        ticks.skipTicks(count);
        ASSERT_EQ(ticks.wait(), ITickSource::Signal::Tick);
        const auto slept = Clock::now() - skipped;
        EXPECT_GE(slept, milliseconds(count * PeriodicTickSource::kPeriodMs));
        EXPECT_LT(slept, milliseconds((count + 1) * PeriodicTickSource::kPeriodMs) + kLate);
    }
    // Without a skip the next tick comes within a period.
    const auto before = Clock::now();
    ASSERT_EQ(ticks.wait(), ITickSource::Signal::Tick);
    EXPECT_LT(Clock::now() - before, milliseconds(PeriodicTickSource::kPeriodMs) + kLate);
}

TEST(PeriodicTickSource, HurryFromAnotherThreadBringsTheNextTickBack) {
    PeriodicTickSource ticks;
    ticks.arm();
    ASSERT_EQ(ticks.wait(), ITickSource::Signal::Tick);
    // A hurry before the wait counts as much as one during it.
    for (const bool duringWait : {false, true}) {
        SCOPED_TRACE(duringWait);
        ticks.skipTicks(300); // 3 s
        const auto before = Clock::now();
        std::thread command;
        if (duringWait)
            command = std::thread([&ticks] {
                std::this_thread::sleep_for(milliseconds(20));
                ticks.hurry();
            });
        else
            ticks.hurry();
        EXPECT_EQ(ticks.wait(), ITickSource::Signal::Tick);
        EXPECT_LT(Clock::now() - before, kLate);
        if (command.joinable())
            command.join();
    }
}

TEST(PeriodicTickSource, WakeEndsASkipAndTheTicksGoOn) {
    PeriodicTickSource ticks;
    ticks.arm();
    ASSERT_EQ(ticks.wait(), ITickSource::Signal::Tick);
    ticks.skipTicks(300);
    ticks.wake();
    EXPECT_EQ(ticks.wait(), ITickSource::Signal::Wake);
    const auto before = Clock::now();
    EXPECT_EQ(ticks.wait(), ITickSource::Signal::Tick);
    EXPECT_LT(Clock::now() - before, kLate);
}

} // namespace
} // namespace corvexa
