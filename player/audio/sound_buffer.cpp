/*
 * Allocates sample memory or wraps a caller's; the destructor frees the bytes only if owns has
 * been set to true.
 */
#include <new>

#include "player/audio/sound_base.h"

namespace corvexa {

CSoundBuffer::CSoundBuffer(uint32_t size) {
    data = new (std::nothrow) uint8_t[size]();
    if (data)
        length = capacity = size;
}

CSoundBuffer::CSoundBuffer(uint8_t* bytes, uint32_t size)
    : data(bytes), length(size), capacity(size) {}

CSoundBuffer::~CSoundBuffer() {
    if (owns)
        delete[] data;
}

} // namespace corvexa
