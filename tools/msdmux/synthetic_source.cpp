/*
 * Makes predictable test pictures and sound from counters alone. fillPicture() depends just on the
 * picture index, so pictures can be asked for in any order; it paints a drifting gradient, then a
 * bouncing square, then the picture number over both. readAudio() carries on from the sample count
 * and phase the previous call left, so sound has to be read in sequence.
 */
#include "tools/msdmux/media_source.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cmath>
#include <numbers>

namespace corvexa::msdmux {

namespace {

// 3 x 5 pixel digits, one row per entry, the top bit of each row at the left.
constexpr uint8_t kDigitRows[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 7, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 1, 1}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

constexpr int kToneAmplitude = 8000;

// Touches the luma plane only and clips to the frame, so a rectangle partly outside it is cut and
// writes nothing past the plane.
void fillRect(AVFrame* f, int x0, int y0, int w, int h, uint8_t luma) {
    for (int y = std::max(0, y0); y < std::min(f->height, y0 + h); ++y)
        for (int x = std::max(0, x0); x < std::min(f->width, x0 + w); ++x)
            f->data[0][y * f->linesize[0] + x] = luma;
}

// The picture number in white on black, scale pixels per font pixel.
void drawCounter(AVFrame* f, int64_t number, int scale) {
    constexpr int kDigits = 6;
    const int cell = 4 * scale;
    fillRect(f, 0, 0, kDigits * cell + scale, 7 * scale, 16);
    // Digits come off the low end, so they are placed from right to left: 42 shows as 000042, and
    // from 1000000 on the high digits are dropped.
    for (int d = kDigits - 1; d >= 0; --d, number /= 10) {
        const uint8_t* rows = kDigitRows[number % 10];
        for (int r = 0; r < 5; ++r)
            for (int c = 0; c < 3; ++c)
                if (rows[r] & (4 >> c))
                    fillRect(f, scale + d * cell + c * scale, scale + r * scale, scale, scale, 235);
    }
}

class SyntheticSource final : public MediaSource {
public:
    SyntheticSource(int width, int height) : m_width(width), m_height(height) {}

    bool fillPicture(int64_t index, AVFrame* f) override {
        const int shift = static_cast<int>(index * 4);
        for (int y = 0; y < m_height; ++y) {
            uint8_t* row = f->data[0] + y * f->linesize[0];
            // Luma stays within 32 to 159, so the square and the digits at 235 stand out
            // everywhere.
            for (int x = 0; x < m_width; ++x)
                row[x] = static_cast<uint8_t>(32 + ((x + y + shift) & 127));
        }
        for (int y = 0; y < m_height / 2; ++y) {
            uint8_t* u = f->data[1] + y * f->linesize[1];
            uint8_t* v = f->data[2] + y * f->linesize[2];
            for (int x = 0; x < m_width / 2; ++x) {
                u[x] = static_cast<uint8_t>(96 + ((x + shift / 2) & 63));
                v[x] = static_cast<uint8_t>(96 + ((y + shift / 4) & 63));
            }
        }
        // A square bouncing across the picture.
        const int side = std::max(8, m_height / 6);
        const int travelX = std::max(1, m_width - side), travelY = std::max(1, m_height - side);
        // The position runs over twice the travel and the second half is mirrored. At 640x352 the
        // side is 58 and travelX 582, so picture 100 gives 700 % 1164 = 700, drawn at 1164 - 700 =
        // 464.
        const int px = static_cast<int>((index * 7) % (2 * travelX));
        const int py = static_cast<int>((index * 5) % (2 * travelY));
        fillRect(f, px < travelX ? px : 2 * travelX - px, py < travelY ? py : 2 * travelY - py,
                 side, side, 235);
        drawCounter(f, index, std::max(2, m_height / 60));
        return true;
    }

    size_t readAudio(int16_t* out, size_t count) override {
        for (size_t i = 0; i < count; ++i, ++m_sample) {
            // The pitch follows the running sample count, not the call, so it changes exactly at
            // sample 8000, 16000 and so on, even inside a block.
            const int hz = syntheticToneHz(m_sample / 8000);
            m_phase += 2 * std::numbers::pi * hz / 8000;
            // One subtraction is enough: at 800 Hz a sample advances the phase by just a tenth of
            // a turn.
            if (m_phase > 2 * std::numbers::pi)
                m_phase -= 2 * std::numbers::pi;
            out[i] = static_cast<int16_t>(std::lround(kToneAmplitude * std::sin(m_phase)));
        }
        return count;
    }

    bool hasAudio() const override { return true; }

private:
    int m_width, m_height;
    int64_t m_sample = 0;
    double m_phase = 0; // kept across seconds so the pitch changes without a click
};

} // namespace

// Cycles through 300 to 800 Hz: second 5 gives 800, second 6 is back at 300.
int syntheticToneHz(int64_t second) {
    return 300 + 100 * static_cast<int>(second % 6);
}

std::unique_ptr<MediaSource> makeSyntheticSource(int width, int height) {
    return std::make_unique<SyntheticSource>(width, height);
}

} // namespace corvexa::msdmux
