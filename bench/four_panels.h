// Four control panels without a screen, as the decoding benchmark and the
// memory measurement build them: each its own engine thread on a virtual
// clock, the real video decoders, and a picture hand-off into its own
// picture buffer, exactly what a panel does before it paints.
#pragma once

#include "ccorvexa.h"
#include "engine_null_parts.h"
#include "picture_handoff.h"
#include "recording_loader.h"
#include "video_decoders.h"
#include "virtual_clock.h"

#include <array>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

namespace corvexa::bench {

constexpr int kPanels = 4;

// The video window stand-in: the picture is in the buffer; nothing is painted.
class UnpaintedWindow final : public IPictureDrawTarget {
public:
    void DrawPicture(int, int, const uint8_t*) override {}
    void ShowBlank() override {}
};

class HeadlessPanel final : public NullEngineOwner, public NullEngineObserver {
public:
    HeadlessPanel() : m_buffer(std::make_unique<uint8_t[]>(kPictureBufferSize)) {
        m_handoff.setPictureBuffer(m_buffer.get());
        m_handoff.setDrawTarget(&m_window);
        m_engine.setOwner(this);
        m_engine.setObserver(this);
        m_engine.setDiagnosticsToStdout(false);
        m_engine.setVideoDecoderFactory(&libavVideoDecoderFactory());
        m_clock.setTickHook([this](uint64_t) {
            if (!m_finished)
                return;
            m_clock.hold();
            std::lock_guard guard(m_lock);
            m_done = true;
            m_changed.notify_all();
        });
        m_engine.setClock(m_clock, m_clock);
    }
    ~HeadlessPanel() override { m_engine.StopThread(); }

    bool load(const std::string& path) { return LoadRecording(path, m_engine).loaded; }
    void play() { m_engine.Play(); }
    void waitUntilFinished() {
        std::unique_lock wait(m_lock);
        m_changed.wait(wait, [this] { return m_done; });
    }
    uint64_t pictures() const { return m_pictures; } // after waitUntilFinished

    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t second,
                          uint32_t milliseconds) override {
        ++m_pictures;
        return m_handoff.OnDecodedPicture(p.width, p.height, p.y, p.u, p.v, p.yStride, p.uStride,
                                          second, milliseconds);
    }
    void onFinished() override { m_finished = true; }

private:
    std::unique_ptr<uint8_t[]> m_buffer;
    UnpaintedWindow m_window;
    PictureHandoff m_handoff;
    VirtualClock m_clock;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;     // under m_lock
    bool m_finished = false; // engine thread
    uint64_t m_pictures = 0; // engine thread
    CCorvexa m_engine;       // last: its thread stops before the rest goes
};

} // namespace corvexa::bench
