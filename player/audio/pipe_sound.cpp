/*
 * Decodes written blocks to PCM, passes them through the time-stretch when it is active, and
 * queues them for the device. The writer enters at WriteBlock and the output at FillBuffer; they
 * meet in m_queue under m_queueLock. Blocks are decoded even when the pipe is off or no device is
 * present, but then they are not queued.
 */
#include "player/audio/pipe_sound.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>

namespace corvexa {

CPipeSound::CPipeSound(std::shared_ptr<WaveOutBackend> backend)
    : m_output(std::move(backend)), m_retryClock([] {
          return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now().time_since_epoch())
                                           .count());
      }) {
    m_output.setDataCallback(
        [](CSoundBuffer& buffer, void* user) {
            return static_cast<CPipeSound*>(user)->FillBuffer(buffer);
        },
        this);
}

CPipeSound::~CPipeSound() {
    // After StopOutput the output never calls FillBuffer again, so the queue
    // and the codec can go while the output drains.
    m_output.StopOutput();
    FlushQueue();
    CloseAudioCodec();
}

bool CPipeSound::OpenOutput() {
    return openDevice();
}

bool CPipeSound::openDevice() {
    m_lastOpenAttemptMs = m_retryClock();
    const bool wasOpen = m_output.isOpen();
    const bool opened = m_output.OpenOutput(&kPlayerWaveFormat);
    // Only an open from the closed state tells whether a device is there; a call on an open output
    // leaves the flag alone.
    if (!wasOpen)
        m_deviceMissing = !opened && !m_output.isOpen();
    return opened;
}

void CPipeSound::setTempo(double tempo) {
    std::lock_guard lock(m_stretchLock);
    m_stretch.setTempo(tempo);
}

void CPipeSound::WriteBlock(const uint8_t* data, size_t length, uint32_t audioCodecTag) {
    PcmBlock pcm = DecodeAudioBlock(data, length, audioCodecTag);
    if (pcm.samples) {
        std::lock_guard lock(m_stretchLock);
        if (m_stretch.active()) {
            // Stretched: the block becomes what the stretcher has ready.
            const auto out = m_stretch.process(pcm.samples.get(), pcm.length / sizeof(int16_t));
            pcm.length = out.size() * sizeof(int16_t);
            // The stretcher may have nothing ready yet; null samples keep the block out of the
            // queue, as after a failed allocation.
            if (out.empty()) {
                pcm.samples.reset();
            } else {
                pcm.samples.reset(new (std::nothrow) int16_t[out.size()]);
                if (pcm.samples)
                    std::copy(out.begin(), out.end(), pcm.samples.get());
            }
        }
    }
    // With the last attempt at 5000 ms, a block at 5999 does not retry and one at 6000 does.
    if (m_deviceMissing && m_on && m_retryClock() - m_lastOpenAttemptMs >= kDeviceRetryMs)
        openDevice();
    if (!pcm.samples || !m_on || m_deviceMissing)
        return;
    size_t queued = 0;
    try {
        std::lock_guard lock(m_queueLock);
        m_queue.push_back({std::move(pcm), 0});
        // Read under the lock but acted on after it: FillBuffer takes m_queueLock inside the
        // output's lock, so opening with it held could take the two in reverse order.
        queued = m_queue.size();
    } catch (const std::bad_alloc&) {
        return;
    }
    // The device stopped itself (the queue ran dry before any codec was
    // known, or a refill failed): start it again once some audio is waiting.
    if (!m_output.isOpen() && m_on && queued >= 3)
        openDevice();
}

void CPipeSound::FlushQueue() {
    {
        std::lock_guard lock(m_stretchLock);
        m_stretch.clear();
    }
    // Declared outside the lock's scope so the blocks are freed after its release, and FillBuffer
    // waits only for the swap.
    std::deque<QueuedBlock> dropped;
    {
        std::lock_guard lock(m_queueLock);
        dropped.swap(m_queue);
    }
}

int CPipeSound::queuedCount() const {
    std::lock_guard lock(m_queueLock);
    return int(m_queue.size());
}

bool CPipeSound::FillBuffer(CSoundBuffer& buffer) {
    if (!m_on || !buffer.data)
        return false;
    const size_t capacity = buffer.capacity;
    {
        std::lock_guard lock(m_queueLock);
        if (!m_queue.empty()) {
            QueuedBlock& head = m_queue.front();
            // A 2500-byte block played into 1000-byte buffers gives 1000, 1000 and 500 bytes; the
            // last buffer goes out short and the block is popped.
            const size_t count = std::min(head.pcm.length - head.played, capacity);
            std::memcpy(buffer.data,
                        reinterpret_cast<const uint8_t*>(head.pcm.samples.get()) + head.played,
                        count);
            buffer.length = uint32_t(count);
            head.played += count;
            if (head.played >= head.pcm.length)
                m_queue.pop_front();
            return true;
        }
    }
    // m_queueLock is already released here, since MakeSilence takes m_codecLock and the two must
    // not nest.
    PcmBlock silence = MakeSilence(capacity);
    if (!silence.samples)
        return false;
    std::memcpy(buffer.data, silence.samples.get(), capacity);
    buffer.length = uint32_t(capacity);
    return true;
}

} // namespace corvexa
