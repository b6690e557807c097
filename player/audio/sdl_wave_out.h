// The waveform-output layer over SDL2 audio in callback mode.
#pragma once

#include <memory>

#include "player/audio/wave_out.h"

namespace corvexa {

// Opens SDL's default output device per open(). open() returns null when SDL
// has no usable audio (no sound card, no driver): the caller then plays on
// without sound.
std::unique_ptr<WaveOutBackend> makeSdlWaveOut();

} // namespace corvexa
