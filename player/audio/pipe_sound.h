// CPipeSound: the audio pipe between the playback engine and the sound
// output. Each written block is decoded to 16-bit PCM at 8000 samples per
// second with the codec the recording header names and queued; the output
// thread takes the queued PCM, or decoded silence when the queue is empty,
// into each device buffer it refills.
//
// Threads and locks:
//   - WriteBlock, OpenOutput, StopOutput, FlushQueue and setOn come from the
//     engine (worker thread, or the user-interface thread once the worker
//     has stopped); FillBuffer runs on the output thread.
//   - m_codecLock is held around every decode, silence and codec close, so
//     one codec state is never used from two threads at once.
//   - m_queueLock guards the queue; PCM is copied into device buffers under
//     it too, so a flush never frees a block while it is being copied.
//   - Both are taken inside the output's lock when FillBuffer runs, and never
//     one inside the other.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

#include "common/adpcm.h"
#include "common/g723_24.h"
#include "player/audio/sound_out.h"
#include "player/audio/tempo_stretch.h"
#include "player/engine/engine_interfaces.h"

namespace corvexa {

// Decoded 16-bit PCM; length in bytes.
struct PcmBlock {
    std::unique_ptr<int16_t[]> samples;
    size_t length = 0;
};

class CPipeSound final : public IAudioPipe {
public:
    // Silence is made by decoding a run of filler bytes with the current
    // codec. G.711: 0xFF, the u-law code of 0 (0x80 would be the code of
    // +32124, a full-scale constant that clicks at every start and end).
    // G.723-24: 0x00, eight codes 0 per three bytes, the code that adds no
    // difference, so the output settles to 0 within a few samples (0x80
    // would make a steady 1 kHz tone of about 2000 in amplitude).
    static constexpr uint8_t kG711SilenceByte = 0xFF;
    static constexpr uint8_t kG723SilenceByte = 0x00;

    explicit CPipeSound(std::shared_ptr<WaveOutBackend> backend);
    ~CPipeSound() override;

    CPipeSound(const CPipeSound&) = delete;
    CPipeSound& operator=(const CPipeSound&) = delete;

    // Milliseconds on a monotonic clock; the pipe uses the steady clock
    // unless a test sets its own before any block is written.
    using MonotonicMs = std::function<uint64_t()>;
    void setRetryClock(MonotonicMs clock) { m_retryClock = std::move(clock); }
    // How often a missing sound device is looked for again while blocks arrive.
    static constexpr uint64_t kDeviceRetryMs = 1000;

    // IAudioPipe. When no sound device opens, playback goes on without sound:
    // written blocks are still decoded (so codec states stay in step) but not
    // queued. While blocks keep coming the device is tried again at most once
    // every kDeviceRetryMs (a sound server started late, a headset plugged
    // in); the block that finds it is the first one queued.
    bool OpenOutput() override;
    void setOn(bool on) override { m_on = on; }
    void WriteBlock(const uint8_t* data, size_t length, uint32_t audioCodecTag) override;
    void StopOutput() override { m_output.StopOutput(); }
    void FlushQueue() override;
    // Decoded blocks go through the time-stretch at tempos other than 1.
    void setTempo(double tempo) override;

    // The output's data callback: copies the head of the queue, or silence of
    // the current codec, into buffer. A block longer than the buffer goes on
    // in the next buffer; a shorter one leaves the buffer short. False when
    // the pipe is off or there is nothing to play yet.
    bool FillBuffer(CSoundBuffer& buffer);

    // Decodes one block with the codec of tag, switching codec when the tag
    // changes. Empty on failure or for an empty block.
    PcmBlock DecodeAudioBlock(const uint8_t* data, size_t length, uint32_t tag);
    // n bytes of decoded silence of the current codec; empty when no block
    // has been decoded yet.
    PcmBlock MakeSilence(size_t n);
    void CloseAudioCodec();

    bool isOn() const { return m_on; }
    uint32_t currentCodec() const;
    int queuedCount() const;
    CSoundOut& output() { return m_output; }

private:
    struct QueuedBlock {
        PcmBlock pcm;
        size_t played = 0; // bytes already copied into device buffers
    };

    // Opens the output and notes whether a device was there.
    bool openDevice();
    // With m_codecLock held.
    void closeCodecLocked();
    PcmBlock decodeG723(const uint8_t* data, size_t length);
    PcmBlock decodeAdpcm(const uint8_t* data, size_t length);
    PcmBlock decodeG711(const uint8_t* data, size_t length);

    CSoundOut m_output;
    std::atomic<bool> m_on{false};
    std::atomic<bool> m_deviceMissing{false}; // the last open found no device
    MonotonicMs m_retryClock;
    uint64_t m_lastOpenAttemptMs = 0; // the writer's thread (OpenOutput, WriteBlock)

    mutable std::mutex m_codecLock;
    uint32_t m_currentCodec = 0;     // m_codecLock
    g723_24_state* m_g723 = nullptr; // m_codecLock
    adpcm_state* m_adpcm = nullptr;  // m_codecLock

    // The writer's (WriteBlock, setTempo, FlushQueue come from one thread at a time).
    std::mutex m_stretchLock;
    TempoStretch m_stretch; // m_stretchLock

    mutable std::mutex m_queueLock;
    std::deque<QueuedBlock> m_queue; // m_queueLock
};

} // namespace corvexa
