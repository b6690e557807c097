/*
 * Writes a WAV header with a data size of 0, appends each buffer the virtual device plays, and
 * rewrites the header with the real size in finish(). In advanceTo() the sink calls append() on
 * the caller's thread, then sync() waits for the output thread's refills. A failed write sets
 * m_failed, which stops further appends and makes finish() return false.
 */
#include "player/audio/wav_file_output.h"

#include <array>
#include <cstring>
#include <limits>

namespace corvexa {

namespace {

constexpr size_t kWavHeaderSize = 44;

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}

void putLe32(uint8_t* p, uint32_t v) {
    putLe16(p, uint16_t(v));
    putLe16(p + 2, uint16_t(v >> 16));
}

std::array<uint8_t, kWavHeaderSize> wavHeader(const WaveFormat& f, uint32_t dataBytes) {
    std::array<uint8_t, kWavHeaderSize> h{};
    std::memcpy(h.data(), "RIFF", 4);
    // The RIFF size leaves out its own first 8 bytes: 16000 data bytes give 16036.
    putLe32(h.data() + 4, uint32_t(kWavHeaderSize - 8) + dataBytes);
    std::memcpy(h.data() + 8, "WAVEfmt ", 8);
    putLe32(h.data() + 16, 16);
    putLe16(h.data() + 20, f.formatTag);
    putLe16(h.data() + 22, f.channels);
    putLe32(h.data() + 24, f.samplesPerSec);
    putLe32(h.data() + 28, f.avgBytesPerSec);
    putLe16(h.data() + 32, f.blockAlign);
    putLe16(h.data() + 34, f.bitsPerSample);
    std::memcpy(h.data() + 36, "data", 4);
    putLe32(h.data() + 40, dataBytes);
    return h;
}

} // namespace

WavFileOutput::WavFileOutput(const std::string& path)
    : m_file(std::fopen(path.c_str(), "wb")), m_device(std::make_shared<VirtualWaveOut>()) {
    if (m_file) {
        // Sizes are filled in by finish().
        const auto header = wavHeader(kPlayerWaveFormat, 0);
        m_failed = std::fwrite(header.data(), 1, header.size(), m_file) != header.size();
    }
    m_device->setPlayedSink([this](const uint8_t* data, size_t length) { append(data, length); });
    m_pipe = std::make_unique<CPipeSound>(m_device);
}

WavFileOutput::~WavFileOutput() {
    finish();
}

void WavFileOutput::append(const uint8_t* data, size_t length) {
    if (!m_file || m_failed)
        return;
    // A WAV file counts its data in 32 bits.
    if (m_dataBytes + length > std::numeric_limits<uint32_t>::max() - kWavHeaderSize) {
        m_failed = true;
        return;
    }
    m_failed = std::fwrite(data, 1, length, m_file) != length;
    m_dataBytes += length;
}

void WavFileOutput::advanceTo(uint64_t elapsedMs) {
    if (!m_pipe)
        return;
    m_device->advanceTo(elapsedMs);
    m_pipe->output().sync();
}

bool WavFileOutput::drained() {
    if (!m_pipe)
        return true;
    CSoundOut& output = m_pipe->output();
    // A device that is not open plays nothing more: a stop dropped what it
    // had, and blocks queued after it wait for a device that is not coming.
    if (!output.isOpen() || !m_pipe->isOn())
        return true;
    if (m_pipe->queuedCount() > 0) {
        m_drainedAtRefill = 0;
        return false;
    }
    // If the queue is found empty at refill 10, the three device buffers may still hold queued
    // sound, so wait for refill 13. The sum is at least 3, which leaves 0 free to mean not set.
    if (m_drainedAtRefill == 0)
        m_drainedAtRefill = output.refillCount() + CSoundOut::kDeviceBuffers;
    return output.refillCount() >= m_drainedAtRefill;
}

bool WavFileOutput::finish() {
    if (m_pipe) {
        m_pipe->setOn(false);
        // From here advanceTo() does nothing and drained() returns true, but pipe() must not be
        // called, as it dereferences this pointer.
        m_pipe.reset();
    }
    // A repeated call, such as the destructor's after an explicit finish(), ends here.
    if (!m_file)
        return false;
    const auto header = wavHeader(kPlayerWaveFormat, uint32_t(m_dataBytes));
    bool ok = !m_failed && std::fseek(m_file, 0, SEEK_SET) == 0 &&
              std::fwrite(header.data(), 1, header.size(), m_file) == header.size();
    // fclose() stands first so that the file is closed even when an earlier step failed.
    ok = std::fclose(m_file) == 0 && ok;
    m_file = nullptr;
    m_failed = !ok;
    return ok;
}

} // namespace corvexa
