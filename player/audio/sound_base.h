// CSoundBase: the output format and buffer size of a sound output.
// CSoundBuffer: one block of sample memory handed between the device and the
// audio pipe.
#pragma once

#include <cstdint>

#include "player/audio/wave_out.h"

namespace corvexa {

class CSoundBase {
public:
    virtual ~CSoundBase() = default;

    const WaveFormat& format() const { return m_format; }
    int samplesPerBuffer() const { return m_samplesPerBuffer; }
    // Bytes of one device buffer: block align times samples per buffer.
    uint32_t bufferBytes() const {
        return uint32_t(m_format.blockAlign) * uint32_t(m_samplesPerBuffer);
    }

protected:
    WaveFormat m_format;
    int m_samplesPerBuffer = 1000;
};

// A view of sample bytes, or owner of them when owns is set. length is what
// is to be played; capacity what the memory holds, so that a buffer that once
// carried a short block can carry a full one again.
class CSoundBuffer {
public:
    // Allocates size zeroed bytes, not owned (the device header owns them).
    // On allocation failure: no bytes, length 0.
    explicit CSoundBuffer(uint32_t size);
    // Wraps memory owned elsewhere, length set to the full capacity.
    CSoundBuffer(uint8_t* data, uint32_t capacity);
    virtual ~CSoundBuffer();

    CSoundBuffer(const CSoundBuffer&) = delete;
    CSoundBuffer& operator=(const CSoundBuffer&) = delete;

    uint8_t* data = nullptr;
    uint32_t length = 0;
    uint32_t capacity = 0;
    bool owns = false;
};

} // namespace corvexa
