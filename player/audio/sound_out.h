// CSoundOut: the sound output thread. It owns the sound device, keeps three
// device buffers circulating and refills each one from its data callback
// (the audio pipe) as the device hands it back.
//
// Threads: OpenOutput and StopOutput come from the engine's worker thread
// (or whoever drives the pipe); done notices are handled on the output
// thread, which this object starts in its constructor and ends in its
// destructor. One lock, m_lock, guards the devices and their buffers; the
// data callback runs under it, so the pipe's own locks always nest inside it.
//
// A stopped device drains: it is reset, its buffers come back through done
// notices and are freed, and it is closed when the last one is back. A new
// device may open meanwhile; done notices name their device, so buffers of
// the draining one are never written to the new one.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "player/audio/message_thread.h"
#include "player/audio/sound_base.h"
#include "player/audio/wave_out.h"

namespace corvexa {

// Fills buffer (up to buffer.capacity bytes, setting buffer.length) and
// returns true, or returns false when there is nothing to play.
using SoundDataCallback = bool (*)(CSoundBuffer& buffer, void* user);

class CSoundOut : public CSoundBase {
public:
    static constexpr int kDeviceBuffers = 3;

    explicit CSoundOut(std::shared_ptr<WaveOutBackend> backend);
    // Stops the device, lets the output thread take back every buffer and
    // ends the thread.
    ~CSoundOut() override;

    CSoundOut(const CSoundOut&) = delete;
    CSoundOut& operator=(const CSoundOut&) = delete;

    // Set before the first OpenOutput.
    void setDataCallback(SoundDataCallback callback, void* user);

    virtual void StopOutput();
    // Opens the device with format (or the current one when null) and starts
    // three buffers filled by the data callback. False when already open,
    // without a data callback, or when no device opens.
    virtual bool OpenOutput(const WaveFormat* format);

    bool isOpen() const { return m_open.load(); }
    // Buffers written to the open device and not yet handed back.
    int buffersOut() const;
    // Devices opened and not yet closed, the open one included.
    int devicesAlive() const;
    // Returns once the output thread has handled every done notice posted so
    // far: what the device handed back has been refilled or freed.
    void sync() { m_thread.sync(); }
    // Buffers handed back by the open device and filled again so far.
    uint64_t refillCount() const { return m_refills.load(); }
    std::thread::id threadId() const { return m_threadId.load(); }

protected:
    // Runs first on the output thread.
    bool InitInstance();
    void OnWaveOutDone(WaveOutDevice* device, WaveHeader* header);

private:
    struct DeviceBuffer {
        WaveHeader header;
        std::unique_ptr<uint8_t[]> bytes;
    };
    struct Device {
        std::unique_ptr<WaveOutDevice> device;
        std::vector<std::unique_ptr<DeviceBuffer>> buffers;
        int buffersOut = 0;
    };

    // All below with m_lock held.
    // Hands one filled buffer to the open device; its bytes belong to the
    // device's buffer list from here (freed when the device is closed).
    void QueueBuffer(CSoundBuffer& buffer);
    bool writeBuffer(Device& device, DeviceBuffer& buffer);
    // Resets the open device and moves it to the draining ones; returns it.
    Device* stopLocked();
    Device* findDevice(WaveOutDevice* device);
    void closeIfDrained(Device* device);

    std::shared_ptr<WaveOutBackend> m_backend;
    SoundDataCallback m_callback = nullptr;
    void* m_callbackUser = nullptr;
    std::atomic<bool> m_open{false}; // written under m_lock, read anywhere
    std::atomic<std::thread::id> m_threadId{};
    std::atomic<uint64_t> m_refills{0};

    mutable std::mutex m_lock;
    std::unique_ptr<Device> m_current;               // the open device; guarded by m_lock
    std::vector<std::unique_ptr<Device>> m_draining; // stopped, buffers coming back; m_lock

    // Last member: the thread starts once everything above exists and ends
    // before any of it goes.
    MessageThread m_thread;
};

} // namespace corvexa
