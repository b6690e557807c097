// Waiting for what another thread (SDL's audio thread, the output thread)
// brings about. The bound only keeps a broken build from hanging a test run;
// nothing is measured.
#pragma once

#include <chrono>
#include <thread>

namespace corvexa::test {

template <typename Condition> bool eventually(Condition condition) {
    for (int i = 0; i < 6000; ++i) {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return condition();
}

} // namespace corvexa::test
