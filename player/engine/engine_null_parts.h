// Do-nothing implementations of the engine's owner and observer, for tools,
// tests and benchmarks that need only a few of their calls: derive and
// override what matters.
#pragma once

#include "player/engine/engine_interfaces.h"
#include "player/engine/playback_engine.h"

#include <string>

namespace corvexa {

// A panel that is always playing, never dragged, shows nothing and drops
// every picture.
class NullEngineOwner : public IEngineOwner {
public:
    int32_t playerState() const override { return kPlayerPlaying; }
    void offerSliderPosition(int) override {}
    void postTimeLabel(const std::string&) override {}
    void storeHeaderCopy(const uint8_t*) override {}
    TotalDuration totalDuration() const override { return {}; }
    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override { return true; }
};

class NullEngineObserver : public IEngineObserver {
public:
    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override {}
    void onSecondEntered(uint32_t, uint64_t, uint64_t) override {}
    void onDiagnostic(const std::string&) override {}
    void onSeek(int64_t, int64_t) override {}
    void onResync(int64_t, int64_t) override {}
    void onFinished() override {}
};

} // namespace corvexa
