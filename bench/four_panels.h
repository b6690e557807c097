// Four control panels without a screen, as the decoding benchmark and the
// memory measurement build them: each its own engine thread on a virtual
// clock, the real video decoders, and a picture hand-off into its own
// picture buffer, exactly what a panel does before it paints.
#pragma once

#include "player/engine/engine_null_parts.h"
#include "player/engine/video_decoders.h"
#include "player/engine/virtual_clock.h"
#include "player/panel/panel_session.h"

#include <array>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace corvexa::bench {

constexpr int kPanels = 4;

// A panel session whose view paints nothing: the pictures are kept by the
// session's picture hand-off and announced, exactly as before painting; as
// nothing asks for them, none is converted.
class HeadlessPanel final : public IPanelView, public NullEngineObserver, public IPictureSink {
public:
    HeadlessPanel() {
        m_session.setPictureObserver(this);
        CCorvexa& engine = m_session.engine();
        engine.setObserver(this);
        engine.setDiagnosticsToStdout(false);
        engine.setVideoDecoderFactory(&libavVideoDecoderFactory());
        m_clock.setTickHook([this](uint64_t) {
            if (!m_finished)
                return;
            m_clock.hold();
            std::lock_guard guard(m_lock);
            m_done = true;
            m_changed.notify_all();
        });
        engine.setClock(m_clock, m_clock);
    }
    ~HeadlessPanel() override { m_session.engine().StopThread(); }

    bool load(const std::string& path) { return m_session.Open(path); }
    void play() { m_session.Play(); }
    void waitUntilFinished() {
        std::unique_lock wait(m_lock);
        m_changed.wait(wait, [this] { return m_done; });
    }
    uint64_t pictures() const { return m_pictures; } // after waitUntilFinished

    // IPanelView: nothing is shown, posted reports are dropped.
    void post(std::function<void()>) override {}
    void showSliderPosition(int) override {}
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string&) override {}
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {}
    void showMessage(MessageIcon, const std::string&) override {}
    bool saveSnapshot(const SnapshotPicture&) override { return false; }
    void stopped() override {}

    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override {
        ++m_pictures;
        return true;
    }
    void onFinished() override { m_finished = true; }

private:
    VirtualClock m_clock;
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_done = false;     // under m_lock
    bool m_finished = false; // engine thread
    uint64_t m_pictures = 0; // engine thread
    // Last: its engine thread stops before the rest goes.
    PanelSession m_session{*this, std::make_unique<uint8_t[]>(kPictureBufferSize)};
};

} // namespace corvexa::bench
