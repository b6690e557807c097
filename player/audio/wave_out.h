// Our waveform-output layer: a sound device that plays buffers of PCM
// written to it, in order, and hands each back to the output thread through
// a "done" notice on that thread's message queue.
//
// The calls follow the usual waveform-output pattern: open a device for a
// format, prepare a header, write it, take it back after its done notice and
// unprepare it; reset hands every written buffer back at once; destroying
// the device closes it. Backends: SDL2 audio (sdl_wave_out.h) and a virtual
// device for tests and for writing the played audio to a file
// (virtual_wave_out.h).
#pragma once

#include <cstdint>
#include <memory>

#include "player/audio/message_thread.h"

namespace corvexa {

// The notice a device posts when it is done with a buffer: wParam is the
// WaveOutDevice, lParam the WaveHeader.
constexpr uint32_t kMsgWaveOutDone = 0x3BD;

constexpr uint16_t kWaveFormatPcm = 1;

struct WaveFormat {
    uint16_t formatTag = kWaveFormatPcm;
    uint16_t channels = 1;
    uint32_t samplesPerSec = 22050;
    uint32_t avgBytesPerSec = 44100;
    uint16_t blockAlign = 2;
    uint16_t bitsPerSample = 16;
    uint16_t extraSize = 0;
};

// 16-bit mono PCM at 8000 samples per second, what the player always plays.
constexpr WaveFormat kPlayerWaveFormat{kWaveFormatPcm, 1, 8000, 16000, 2, 16, 0};

enum WaveHeaderFlags : uint32_t {
    kWaveHeaderPrepared = 1,
    kWaveHeaderInQueue = 2, // written and not yet handed back
    kWaveHeaderDone = 4,    // handed back
};

// One buffer as the device sees it. data, length and capacity belong to the
// writer; flags belong to the device from write() until the done notice.
struct WaveHeader {
    uint8_t* data = nullptr;
    uint32_t length = 0;   // bytes to play
    uint32_t capacity = 0; // bytes the memory at data holds
    uint32_t flags = 0;
};

class WaveOutDevice {
public:
    explicit WaveOutDevice(MessageThread& notices) : m_notices(notices) {}
    // Closes the device. Buffers still written are dropped without notice.
    virtual ~WaveOutDevice() = default;

    WaveOutDevice(const WaveOutDevice&) = delete;
    WaveOutDevice& operator=(const WaveOutDevice&) = delete;

    // False when the header is still written to the device.
    bool prepare(WaveHeader& header);
    // Queues a prepared header for playing. False when it is not prepared,
    // already written, or the device cannot take it; no notice follows then.
    bool write(WaveHeader& header);
    // False while the device still holds the header.
    virtual bool unprepare(WaveHeader& header);
    // Stops playing and hands back every written buffer at once, in order.
    virtual void reset() = 0;

protected:
    virtual bool enqueue(WaveHeader& header) = 0;
    // Marks the header handed back and posts its done notice. The flags are
    // written before the post, so the output thread sees them once it has
    // the notice.
    void notifyDone(WaveHeader& header);

private:
    MessageThread& m_notices;
};

class WaveOutBackend {
public:
    virtual ~WaveOutBackend() = default;
    // Opens a device for format whose notices go to notices; null when no
    // device can be opened.
    virtual std::unique_ptr<WaveOutDevice> open(const WaveFormat& format,
                                                MessageThread& notices) = 0;
};

} // namespace corvexa
