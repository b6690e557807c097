// Sound into a WAV file: an audio pipe whose device is the virtual one, on a
// clock the caller moves forward, with every buffer the device plays
// appended to a 16-bit mono 8000 Hz WAV file. The file holds exactly the
// PCM stream a sound card would have been given, silence included.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>

#include "player/audio/pipe_sound.h"
#include "player/audio/virtual_wave_out.h"

namespace corvexa {

class WavFileOutput {
public:
    // Creates the file; check isOpen().
    explicit WavFileOutput(const std::string& path);
    ~WavFileOutput();

    WavFileOutput(const WavFileOutput&) = delete;
    WavFileOutput& operator=(const WavFileOutput&) = delete;

    bool isOpen() const { return m_file != nullptr; }
    IAudioPipe& pipe() { return *m_pipe; }

    // Plays everything whose play time has ended by elapsedMs (counted from
    // the first call's clock) and returns once the output thread has refilled
    // the buffers that came back, so that the same clock gives the same file
    // on every run. Not from the output thread.
    void advanceTo(uint64_t elapsedMs);

    // True once every block written to the pipe so far has been played into
    // the file: the queue is empty and the device buffers filled from it have
    // come back (each of the device's buffers was refilled since). Call after
    // advanceTo, from the same thread.
    bool drained();

    // Closes the device (buffers not yet played are dropped, as a stopped
    // sound card drops them) and completes the file. False when writing
    // failed at any point.
    bool finish();

    uint64_t bytesWritten() const { return m_dataBytes; }

private:
    void append(const uint8_t* data, size_t length);

    std::FILE* m_file = nullptr;
    uint64_t m_dataBytes = 0; // appended by the device's sink, one caller at a time
    bool m_failed = false;
    // The refill count at which the buffers out when the queue ran empty are
    // all back; 0 while blocks are queued.
    uint64_t m_drainedAtRefill = 0;
    std::shared_ptr<VirtualWaveOut> m_device;
    std::unique_ptr<CPipeSound> m_pipe;
};

} // namespace corvexa
