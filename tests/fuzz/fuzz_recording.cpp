// A fuzzed recording loaded into the engine and walked on its worker thread
// on the virtual clock, without video decoders or sound, with seeks at
// positions and moments the fuzzer chooses. The walk must stay inside the
// loaded bytes and must keep answering: the run ends after a bounded number
// of ticks whatever the file holds.
//
// Input: the recording, then an 8-byte trailer
//   [seek count] [slider position 0-100] x3 [tick of the seek / 8] x3 [unused]
#include "player/engine/engine_null_parts.h"
#include "player/engine/playback_engine.h"
#include "player/engine/recording_loader.h"
#include "player/engine/virtual_clock.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <mutex>

namespace {

constexpr size_t kTrailerSize = 8;
constexpr int kMaxSeeks = 3;
// 30 s of virtual time: enough for the seed recordings to play to their end.
constexpr uint64_t kMaxTicks = 3000;
constexpr uint64_t kTicksAfterFinish = 20;

struct Seek {
    uint64_t tick;
    int position;
};

class FinishWatcher final : public corvexa::NullEngineObserver {
public:
    void onFinished() override { finished.store(true); }
    std::atomic<bool> finished{false};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < kTrailerSize)
        return 0;
    const uint8_t* trailer = data + size - kTrailerSize;
    const size_t fileSize = size - kTrailerSize;
    Seek seeks[kMaxSeeks];
    const int seekCount = trailer[0] % (kMaxSeeks + 1);
    for (int i = 0; i < kMaxSeeks; ++i)
        seeks[i] = {uint64_t(trailer[4 + i]) * 8, trailer[1 + i] % 101};

    // The loader's duration rule runs on any bytes; its refusals come first.
    (void)corvexa::computeTotalDuration(data, fileSize);
    if (fileSize < corvexa::kRecordingHeaderSize || corvexa::loadLe32(data) != corvexa::kFileMagic)
        return 0;

    corvexa::CCorvexa engine;
    corvexa::NullEngineOwner owner;
    FinishWatcher observer;
    corvexa::VirtualClock clock;
    engine.setOwner(&owner);
    engine.setObserver(&observer);
    engine.setDiagnosticsToStdout(false);
    uint8_t* buffer = engine.AcquireBuffer(fileSize);
    std::memcpy(buffer, data, fileSize);
    engine.setLoaded(fileSize);

    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    uint64_t ticks = 0, finishedAt = 0;
    clock.setTickHook([&](uint64_t) {
        ++ticks;
        for (int i = 0; i < seekCount; ++i)
            if (seeks[i].tick == ticks)
                engine.Seek(
                    corvexa::CCorvexa::seekTargetForSliderPosition(fileSize, seeks[i].position));
        if (!finishedAt && observer.finished.load())
            finishedAt = ticks;
        if (ticks < kMaxTicks && !(finishedAt && ticks >= finishedAt + kTicksAfterFinish))
            return;
        clock.hold();
        std::lock_guard lock(doneLock);
        done = true;
        doneChanged.notify_all();
    });
    engine.setClock(clock, clock);
    engine.Play();
    {
        std::unique_lock lock(doneLock);
        doneChanged.wait(lock, [&] { return done; });
    }
    engine.StopPlayback();
    return 0;
}
