// What a panel session shows, and where: the window's panel widget, the
// command-line player and tests implement it. No Qt here.
#pragma once

#include "player/engine/recording_loader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace corvexa {

// The picture a snapshot saves, copied out of the panel's picture buffer.
struct SnapshotPicture {
    const uint8_t* bgr = nullptr; // rows of width * 3 bytes, blue-green-red
    int width = 0;
    int height = 0;
    uint32_t second = 0;
    uint16_t milliseconds = 0;
    const uint8_t* deviceName = nullptr; // NUL-padded, from the recording header
    size_t deviceNameBytes = 0;
};

class IPanelView {
public:
    virtual ~IPanelView() = default;

    // Runs task on the view's thread, after what was posted before. Called
    // from any thread, the engine's worker among them: it must not block or
    // wait for the view's thread. A view whose methods may run on any thread
    // (the command-line player) may run the task at once.
    virtual void post(std::function<void()> task) = 0;

    // The rest run on the view's thread.
    virtual void showSliderPosition(int position) = 0;
    // How much of the slider's track is filled: 0 without a file, 100 with one.
    virtual void showSliderFill(int extent) = 0;
    virtual void showTimeLabel(const std::string& text) = 0;
    // The loaded file's name; empty when the panel holds none.
    virtual void showFileName(const std::string& name) = 0;
    // Nothing to show: the blank picture.
    virtual void showBlank() = 0;
    // A newer picture waits in the session (PanelSession::copyLatestPicture).
    virtual void showLatestPicture() = 0;
    virtual void showMessage(MessageIcon icon, const std::string& text) = 0;
    // Saves picture (valid during the call); false when it was not written.
    virtual bool saveSnapshot(const SnapshotPicture& picture) = 0;
    // The panel was stopped and holds no file.
    virtual void stopped() = 0;
};

// A view that shows nothing; posted reports run at once, on whichever thread
// makes them. For tools and tests that follow a session through its engine's
// observer and its pictures instead.
class NullPanelView : public IPanelView {
public:
    void post(std::function<void()> task) override { task(); }
    void showSliderPosition(int) override {}
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string&) override {}
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {}
    void showMessage(MessageIcon, const std::string&) override {}
    bool saveSnapshot(const SnapshotPicture&) override { return false; }
    void stopped() override {}
};

} // namespace corvexa
