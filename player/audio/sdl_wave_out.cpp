// SDL pulls audio from its own thread through a callback. The callback only
// copies out of buffers already written and posts "done" notices: it never
// waits for the output thread and never allocates. When nothing is written
// it plays zeros. Our side changes the written list only under SDL's device
// lock, which SDL holds around each callback.
#include "player/audio/sdl_wave_out.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <mutex>

namespace corvexa {

namespace {

// SDL's audio set-up and tear-down are not safe to run from several threads
// at once, and each player panel opens and closes its own device from its
// own threads.
std::mutex& sdlAudioLock() {
    static std::mutex lock;
    return lock;
}

// Samples per SDL callback: 512 at 8000 Hz is 64 ms, well inside the 375 ms
// the three player buffers hold.
constexpr Uint16 kCallbackSamples = 512;

class SdlWaveOutDevice final : public WaveOutDevice {
public:
    explicit SdlWaveOutDevice(MessageThread& notices) : WaveOutDevice(notices) {}

    ~SdlWaveOutDevice() override {
        std::lock_guard lock(sdlAudioLock());
        if (m_id)
            SDL_CloseAudioDevice(m_id); // waits for a running callback to return
        SDL_QuitSubSystem(SDL_INIT_AUDIO);
    }

    bool start(const WaveFormat& format) {
        SDL_AudioSpec want{};
        want.freq = int(format.samplesPerSec);
        want.format = format.bitsPerSample == 8 ? AUDIO_U8 : AUDIO_S16LSB;
        want.channels = Uint8(format.channels);
        want.samples = kCallbackSamples;
        want.callback = &SdlWaveOutDevice::callback;
        want.userdata = this;
        SDL_AudioSpec have{};
        // No changes allowed: SDL converts to whatever the hardware takes.
        m_id = SDL_OpenAudioDevice(nullptr, 0, &want, &have, 0);
        if (!m_id)
            return false;
        SDL_PauseAudioDevice(m_id, 0);
        return true;
    }

    void reset() override {
        SDL_LockAudioDevice(m_id);
        while (m_count > 0)
            finishHead();
        SDL_UnlockAudioDevice(m_id);
    }

protected:
    bool enqueue(WaveHeader& header) override {
        SDL_LockAudioDevice(m_id);
        const bool room = m_count < m_written.size();
        if (room) {
            m_written[(m_head + m_count) % m_written.size()] = &header;
            ++m_count;
        }
        SDL_UnlockAudioDevice(m_id);
        return room;
    }

private:
    static void SDLCALL callback(void* user, Uint8* stream, int length) {
        static_cast<SdlWaveOutDevice*>(user)->fill(stream, size_t(length));
    }

    void fill(Uint8* stream, size_t length) {
        size_t filled = 0;
        while (filled < length && m_count > 0) {
            WaveHeader& header = *m_written[m_head];
            const size_t left = header.length - m_offset;
            const size_t count = std::min(left, length - filled);
            std::memcpy(stream + filled, header.data + m_offset, count);
            filled += count;
            m_offset += count;
            if (m_offset >= header.length)
                finishHead();
        }
        if (filled < length)
            std::memset(stream + filled, 0, length - filled);
    }

    void finishHead() {
        WaveHeader& header = *m_written[m_head];
        m_head = (m_head + 1) % m_written.size();
        --m_count;
        m_offset = 0;
        notifyDone(header);
    }

    SDL_AudioDeviceID m_id = 0;
    // Written headers in play order; guarded by SDL's device lock.
    std::array<WaveHeader*, 16> m_written{};
    size_t m_head = 0;
    size_t m_count = 0;
    size_t m_offset = 0; // bytes of the head already played
};

class SdlWaveOut final : public WaveOutBackend {
public:
    std::unique_ptr<WaveOutDevice> open(const WaveFormat& format, MessageThread& notices) override {
        if (format.formatTag != kWaveFormatPcm || format.channels == 0 ||
            (format.bitsPerSample != 8 && format.bitsPerSample != 16))
            return nullptr;
        std::unique_lock lock(sdlAudioLock());
        // SDL's audio starts its event subsystem, which would take SIGINT and
        // SIGTERM for a quit event nobody reads; the program keeps its signals.
        SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
        if (SDL_InitSubSystem(SDL_INIT_AUDIO) != 0)
            return nullptr;
        // From here the device's destructor balances the subsystem count.
        auto device = std::make_unique<SdlWaveOutDevice>(notices);
        const bool started = device->start(format);
        lock.unlock();
        if (!started)
            return nullptr;
        return device;
    }
};

} // namespace

std::unique_ptr<WaveOutBackend> makeSdlWaveOut() {
    return std::make_unique<SdlWaveOut>();
}

} // namespace corvexa
