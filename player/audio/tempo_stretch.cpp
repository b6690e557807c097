/*
 * Converts 16-bit samples to floats, runs them through SoundTouch and converts the result back.
 * The stretcher exists only while the tempo is not 1; without one, process() returns a plain copy
 * of its input.
 */
#include "player/audio/tempo_stretch.h"

#include <soundtouch/SoundTouch.h>

#include <algorithm>
#include <cmath>

namespace corvexa {

namespace {
constexpr unsigned kSampleRate = 8000;
constexpr float kScale = 32768.0f;
} // namespace

TempoStretch::TempoStretch() = default;
TempoStretch::~TempoStretch() = default;

void TempoStretch::setTempo(double tempo) {
    if (tempo == m_tempo)
        return;
    m_tempo = tempo;
    // Any samples still inside the old stretcher go with it.
    m_stretcher.reset();
    if (!active())
        return;
    m_stretcher = std::make_unique<soundtouch::SoundTouch>();
    m_stretcher->setSampleRate(kSampleRate);
    m_stretcher->setChannels(1);
    m_stretcher->setTempo(tempo);
    // Speech from cameras: short sequences keep it clear at 8000 per second.
    m_stretcher->setSetting(SETTING_USE_QUICKSEEK, 1);
}

std::vector<int16_t> TempoStretch::process(const int16_t* samples, size_t count) {
    if (!m_stretcher)
        return std::vector<int16_t>(samples, samples + count);
    m_in.resize(count);
    for (size_t i = 0; i < count; ++i)
        m_in[i] = samples[i] / kScale;
    m_stretcher->putSamples(m_in.data(), static_cast<unsigned>(count));
    std::vector<int16_t> out;
    m_out.resize(1024);
    // One put can yield nothing or several blocks, so read until none is ready; samples held back
    // come out of a later call.
    for (;;) {
        const unsigned got =
            m_stretcher->receiveSamples(m_out.data(), static_cast<unsigned>(m_out.size()));
        if (got == 0)
            break;
        for (unsigned i = 0; i < got; ++i) {
            // A float of 1.0 scales to 32768, one above the int16_t range, so clamp before the
            // cast.
            const float v = std::clamp(m_out[i] * kScale, -32768.0f, 32767.0f);
            out.push_back(static_cast<int16_t>(std::lrint(v)));
        }
    }
    return out;
}

void TempoStretch::clear() {
    if (m_stretcher)
        m_stretcher->clear();
}

} // namespace corvexa
