/*
 * Keeps the headers written by its devices in one queue and posts their done notices when
 * playBuffers(), advanceTo() or a device's reset() takes them out. Each device works out end times
 * with its own cursor, while queue, clock and counters are shared under the backend's mutex. That
 * mutex is not recursive and stays held while the sink runs, so a sink must not call back into the
 * backend.
 */
#include "player/audio/virtual_wave_out.h"

#include <algorithm>
#include <cassert>

namespace corvexa {

class VirtualWaveOut::Device final : public WaveOutDevice {
public:
    // 16000 bytes per second give 16 bytes per ms. A rate of 0 counts as 1, which keeps enqueue()
    // from dividing by zero.
    Device(VirtualWaveOut& backend, MessageThread& notices, const WaveFormat& format)
        : WaveOutDevice(notices), m_backend(backend),
          m_bytesPerMs(std::max<uint32_t>(format.avgBytesPerSec, 1) / 1000.0) {}

    ~Device() override {
        std::lock_guard lock(m_backend.m_mutex);
        // Queue entries hold a raw pointer to this device, so they must go before it does.
        std::erase_if(m_backend.m_written, [this](const Written& w) { return w.device == this; });
        --m_backend.m_liveDevices;
        m_backend.m_takeBacksAtClose.push_back(m_takeBacks);
    }

    bool unprepare(WaveHeader& header) override {
        std::lock_guard lock(m_backend.m_mutex);
        // prepare() clears the done flag, so unpreparing a header whose write failed is not
        // counted as a take-back.
        const bool handedBack = header.flags & kWaveHeaderDone;
        if (!WaveOutDevice::unprepare(header))
            return false;
        m_takeBacks += handedBack;
        return true;
    }

    void reset() override {
        std::lock_guard lock(m_backend.m_mutex);
        std::deque<Written> mine;
        std::erase_if(m_backend.m_written, [&](const Written& w) {
            if (w.device != this)
                return false;
            mine.push_back(w);
            return true;
        });
        for (const Written& w : mine)
            m_backend.handBack(w, false);
        // The next buffer then starts at the clock's time, not after the dropped ones.
        m_cursorMs = 0;
    }

    void handBack(WaveHeader& header) { notifyDone(header); }

protected:
    bool enqueue(WaveHeader& header) override {
        std::lock_guard lock(m_backend.m_mutex);
        // With 16 bytes per ms and the clock at 100, a 2000-byte buffer lasts 125 ms: it ends at
        // 375 if the cursor was at 250, or at 225 if the device had been idle since 50.
        const double startMs = std::max(m_cursorMs, double(m_backend.m_nowMs));
        m_cursorMs = startMs + header.length / m_bytesPerMs;
        m_backend.m_written.push_back({this, &header, m_cursorMs});
        return true;
    }

private:
    VirtualWaveOut& m_backend;
    double m_bytesPerMs;
    double m_cursorMs = 0; // when the last written buffer ends; guarded by the backend's mutex
    int m_takeBacks = 0;   // handed-back buffers unprepared; guarded by the backend's mutex
};

VirtualWaveOut::~VirtualWaveOut() {
    assert(m_liveDevices == 0 && "devices must be closed before their backend");
}

std::unique_ptr<WaveOutDevice> VirtualWaveOut::open(const WaveFormat& format,
                                                    MessageThread& notices) {
    std::lock_guard lock(m_mutex);
    if (m_openFails) {
        ++m_failedOpens;
        return nullptr;
    }
    ++m_openCount;
    ++m_liveDevices;
    m_lastFormat = format;
    return std::make_unique<Device>(*this, notices, format);
}

void VirtualWaveOut::setPlayedSink(PlayedSink sink) {
    std::lock_guard lock(m_mutex);
    m_sink = std::move(sink);
}

void VirtualWaveOut::setOpenFails(bool fails) {
    std::lock_guard lock(m_mutex);
    m_openFails = fails;
}

void VirtualWaveOut::handBack(const Written& written, bool played) {
    // The sink comes first: once the notice is posted, the output thread may refill the same
    // memory.
    if (played && m_sink)
        m_sink(written.header->data, written.header->length);
    written.device->handBack(*written.header);
}

size_t VirtualWaveOut::playBuffers(size_t count) {
    std::lock_guard lock(m_mutex);
    size_t handed = 0;
    for (; handed < count && !m_written.empty(); ++handed) {
        const Written written = m_written.front();
        m_written.pop_front();
        handBack(written, true);
    }
    return handed;
}

void VirtualWaveOut::advanceTo(uint64_t nowMs) {
    // Held through the whole loop. The output thread needs this mutex to unprepare and write, so
    // buffers refilled after these notices wait for a later call.
    std::lock_guard lock(m_mutex);
    m_nowMs = std::max(m_nowMs, nowMs);
    // Devices play one after another in the order they were written to.
    while (!m_written.empty() && m_written.front().endMs <= double(m_nowMs)) {
        const Written written = m_written.front();
        m_written.pop_front();
        handBack(written, true);
    }
}

size_t VirtualWaveOut::writtenCount() const {
    std::lock_guard lock(m_mutex);
    return m_written.size();
}

int VirtualWaveOut::failedOpenCount() const {
    std::lock_guard lock(m_mutex);
    return m_failedOpens;
}

int VirtualWaveOut::openCount() const {
    std::lock_guard lock(m_mutex);
    return m_openCount;
}

int VirtualWaveOut::liveDeviceCount() const {
    std::lock_guard lock(m_mutex);
    return m_liveDevices;
}

std::vector<int> VirtualWaveOut::takeBacksAtClose() const {
    std::lock_guard lock(m_mutex);
    return m_takeBacksAtClose;
}

WaveFormat VirtualWaveOut::lastFormat() const {
    std::lock_guard lock(m_mutex);
    return m_lastFormat;
}

} // namespace corvexa
