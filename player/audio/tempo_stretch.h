// Sound at another tempo with its pitch kept (SoundTouch's time-stretch), for
// playback at 1/2x and 2x: decoded 8000-per-second mono PCM goes in, PCM of
// 1/tempo its length comes out (after a short delay the stretcher needs).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace soundtouch {
class SoundTouch;
}

namespace corvexa {

class TempoStretch {
public:
    TempoStretch();
    ~TempoStretch();
    TempoStretch(const TempoStretch&) = delete;
    TempoStretch& operator=(const TempoStretch&) = delete;

    // 1 passes sound through untouched; anything else stretches it. A change
    // drops what the stretcher holds.
    void setTempo(double tempo);
    double tempo() const { return m_tempo; }
    bool active() const { return m_tempo != 1.0; }

    // Stretches count samples; returns what is ready (possibly nothing yet).
    std::vector<int16_t> process(const int16_t* samples, size_t count);
    // Drops what the stretcher holds (a seek, a flush).
    void clear();

private:
    double m_tempo = 1.0;
    std::unique_ptr<soundtouch::SoundTouch> m_stretcher;
    std::vector<float> m_in;
    std::vector<float> m_out;
};

} // namespace corvexa
