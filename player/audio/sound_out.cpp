#include "player/audio/sound_out.h"

#include <algorithm>

namespace corvexa {

CSoundOut::CSoundOut(std::shared_ptr<WaveOutBackend> backend)
    : m_backend(std::move(backend)),
      m_thread([this] { return InitInstance(); },
               [this](const ThreadMessage& message) {
                   if (message.id == kMsgWaveOutDone)
                       OnWaveOutDone(static_cast<WaveOutDevice*>(message.wParam),
                                     static_cast<WaveHeader*>(message.lParam));
               }) {}

CSoundOut::~CSoundOut() {
    StopOutput();
    // The reset above has posted a done notice for every buffer out; the
    // thread takes them all back, closing the devices, before it ends.
    m_thread.quit();
    std::lock_guard lock(m_lock);
    m_current.reset();
    m_draining.clear();
}

void CSoundOut::setDataCallback(SoundDataCallback callback, void* user) {
    std::lock_guard lock(m_lock);
    m_callback = callback;
    m_callbackUser = user;
}

bool CSoundOut::InitInstance() {
    m_threadId = std::this_thread::get_id();
    return true;
}

int CSoundOut::buffersOut() const {
    std::lock_guard lock(m_lock);
    return m_current ? m_current->buffersOut : 0;
}

int CSoundOut::devicesAlive() const {
    std::lock_guard lock(m_lock);
    return int(m_draining.size()) + (m_current ? 1 : 0);
}

bool CSoundOut::OpenOutput(const WaveFormat* format) {
    std::lock_guard lock(m_lock);
    if (m_open || m_current || !m_callback || !m_callbackUser || !m_backend)
        return false;
    if (format)
        m_format = *format;
    auto device = m_backend->open(m_format, m_thread);
    if (!device)
        return false;
    m_current = std::make_unique<Device>();
    m_current->device = std::move(device);
    m_open = true;
    for (int i = 0; i < kDeviceBuffers; ++i) {
        CSoundBuffer buffer(bufferBytes());
        if (!buffer.data)
            continue;
        // Not filled: the buffer plays the zeros it was made with.
        m_callback(buffer, m_callbackUser);
        QueueBuffer(buffer);
    }
    return true;
}

void CSoundOut::QueueBuffer(CSoundBuffer& buffer) {
    auto owned = std::make_unique<DeviceBuffer>();
    owned->bytes.reset(buffer.data);
    buffer.owns = false; // the device buffer owns the bytes from here
    owned->header.data = buffer.data;
    owned->header.length = buffer.length;
    owned->header.capacity = buffer.capacity;
    // Listed before it is written, so the device never holds a buffer that
    // nobody owns.
    m_current->buffers.push_back(std::move(owned));
    if (!writeBuffer(*m_current, *m_current->buffers.back()))
        m_current->buffers.pop_back();
}

bool CSoundOut::writeBuffer(Device& device, DeviceBuffer& buffer) {
    if (!device.device->prepare(buffer.header))
        return false;
    if (!device.device->write(buffer.header)) {
        // Never written, so it never comes back: count it out only once the
        // device has it, or a drained device would wait for it forever.
        device.device->unprepare(buffer.header);
        return false;
    }
    ++device.buffersOut;
    return true;
}

void CSoundOut::StopOutput() {
    std::lock_guard lock(m_lock);
    if (Device* stopped = stopLocked())
        closeIfDrained(stopped); // nothing was out: no notice will come to close it
}

CSoundOut::Device* CSoundOut::stopLocked() {
    if (!m_current)
        return nullptr;
    m_open = false;
    Device* stopped = m_current.get();
    m_draining.push_back(std::move(m_current));
    stopped->device->reset();
    return stopped;
}

CSoundOut::Device* CSoundOut::findDevice(WaveOutDevice* device) {
    if (m_current && m_current->device.get() == device)
        return m_current.get();
    for (auto& draining : m_draining)
        if (draining->device.get() == device)
            return draining.get();
    return nullptr;
}

void CSoundOut::closeIfDrained(Device* device) {
    if (device == m_current.get() || device->buffersOut > 0)
        return;
    std::erase_if(m_draining, [device](const auto& d) { return d.get() == device; });
}

void CSoundOut::OnWaveOutDone(WaveOutDevice* handle, WaveHeader* header) {
    std::lock_guard lock(m_lock);
    Device* device = findDevice(handle);
    if (!device || !device->device->unprepare(*header))
        return;
    --device->buffersOut;
    if (device == m_current.get() && m_open) {
        auto it = std::find_if(device->buffers.begin(), device->buffers.end(),
                               [header](const auto& b) { return &b->header == header; });
        if (it != device->buffers.end()) {
            // Every refill starts from the buffer's full capacity.
            CSoundBuffer buffer(header->data, header->capacity);
            if (m_callback(buffer, m_callbackUser)) {
                header->length = buffer.length;
                ++m_refills;
                if (writeBuffer(*device, **it))
                    return;
                device->buffers.erase(it);
                return;
            }
        }
        stopLocked();
    }
    auto& buffers = device->buffers;
    std::erase_if(buffers, [header](const auto& b) { return &b->header == header; });
    closeIfDrained(device);
}

} // namespace corvexa
