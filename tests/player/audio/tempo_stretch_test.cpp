// Sound at 1/2x and 2x: SoundTouch's time-stretch makes a tone last 1/tempo
// as long and keeps its pitch; 1x passes samples through untouched.
#include "player/audio/tempo_stretch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace corvexa {
namespace {

constexpr int kRate = 8000;

std::vector<int16_t> tone(double hz, double seconds) {
    std::vector<int16_t> s(static_cast<size_t>(kRate * seconds));
    for (size_t i = 0; i < s.size(); ++i)
        s[i] = static_cast<int16_t>(8000 * std::sin(2 * M_PI * hz * double(i) / kRate));
    return s;
}

// Upward zero crossings per second over the middle of the signal.
double frequency(const std::vector<int16_t>& s) {
    const size_t from = s.size() / 4, to = s.size() * 3 / 4;
    int crossings = 0;
    for (size_t i = from + 1; i < to; ++i)
        crossings += s[i - 1] < 0 && s[i] >= 0 ? 1 : 0;
    return crossings * double(kRate) / double(to - from);
}

TEST(TempoStretch, TonesLastOneOverTempoWithTheirPitch) {
    for (const double tempo : {2.0, 0.5}) {
        TempoStretch stretch;
        stretch.setTempo(tempo);
        const auto in = tone(440, 4);
        std::vector<int16_t> out;
        // In blocks of 320 samples, as cameras store G.711.
        for (size_t at = 0; at < in.size(); at += 320) {
            const auto got = stretch.process(in.data() + at, 320);
            out.insert(out.end(), got.begin(), got.end());
        }
        const double expected = double(in.size()) / tempo;
        // What the stretcher still holds is under a fifth of a second.
        EXPECT_NEAR(double(out.size()), expected, 0.2 * kRate) << tempo;
        EXPECT_NEAR(frequency(out), 440.0, 10.0) << tempo;
    }
}

TEST(TempoStretch, OneXPassesThroughAndClearDropsWhatIsHeld) {
    TempoStretch stretch;
    const auto in = tone(300, 0.1);
    EXPECT_EQ(stretch.process(in.data(), in.size()), in);
    stretch.setTempo(2.0);
    stretch.process(in.data(), in.size());
    stretch.clear();
    stretch.setTempo(1.0);
    EXPECT_FALSE(stretch.active());
    EXPECT_EQ(stretch.process(in.data(), in.size()), in);
}

} // namespace
} // namespace corvexa
