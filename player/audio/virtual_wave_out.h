// A sound device without sound: it keeps the buffers written to it and hands
// them back when told to, either one by one on demand or when their play time
// has passed on a virtual clock. Every buffer handed back as played goes to a
// sink first, so the exact stream a real device would have played can be
// checked or written to a file. Buffers handed back by a reset were not
// played and do not reach the sink.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "player/audio/wave_out.h"

namespace corvexa {

class VirtualWaveOut final : public WaveOutBackend {
public:
    using PlayedSink = std::function<void(const uint8_t* data, size_t length)>;

    ~VirtualWaveOut() override;

    std::unique_ptr<WaveOutDevice> open(const WaveFormat& format, MessageThread& notices) override;

    // Set before any device is opened.
    void setPlayedSink(PlayedSink sink);
    // While set, open() fails as on a machine without a sound device.
    void setOpenFails(bool fails);

    // Hands back up to count of the oldest written buffers as played; returns
    // how many it handed back.
    size_t playBuffers(size_t count);
    // Moves the virtual clock to nowMs and hands back, as played, every
    // buffer whose play time has ended by then. A buffer starts playing when
    // the one before it on its device ends, or when it is written if the
    // device was idle; it lasts its length at the format's byte rate.
    void advanceTo(uint64_t nowMs);

    size_t writtenCount() const;
    int openCount() const;
    // Opens refused while setOpenFails was on.
    int failedOpenCount() const;
    int liveDeviceCount() const;
    WaveFormat lastFormat() const;
    // For each device closed so far, in order: how many handed-back buffers
    // its writer had taken back (unprepared) before closing it.
    std::vector<int> takeBacksAtClose() const;

private:
    class Device;
    struct Written {
        Device* device;
        WaveHeader* header;
        double endMs;
    };

    // All below guarded by m_mutex.
    void handBack(const Written& written, bool played);

    mutable std::mutex m_mutex;
    PlayedSink m_sink;
    bool m_openFails = false;
    uint64_t m_nowMs = 0;
    std::deque<Written> m_written; // play order across devices
    int m_openCount = 0;
    int m_failedOpens = 0;
    int m_liveDevices = 0;
    std::vector<int> m_takeBacksAtClose;
    WaveFormat m_lastFormat;
};

} // namespace corvexa
