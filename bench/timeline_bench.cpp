// Building the timeline of a one-hour recording (the bar under a panel's
// slider) from its records, without decoding. The recording is made in
// memory by the writer library: 1280 x 720-like H.264 at 25 frames a second
// with a key frame each second, frame sizes that vary from second to second,
// and G.711 sound in 25 blocks a second. The window builds it off its thread;
// it should take well under 50 ms.
#include "player/panel/timeline_model.h"
#include "tools/msdwriter/msd_writer.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

using namespace corvexa;

constexpr uint32_t kStart = 1704067200;
constexpr uint32_t kSeconds = 3600;

const std::vector<uint8_t>& hourRecording() {
    static const std::vector<uint8_t> file = [] {
        msd::MsdWriter w({.width = 1280, .height = 720, .startTime = kStart, .indexSpan = 1 << 20});
        const std::vector<uint8_t> key(24000, 0x65), audio(320, 0xd5);
        std::vector<uint8_t> frame(6000, 0x41);
        for (uint32_t s = 0; s < kSeconds; ++s) {
            w.beginSecond(kStart + s);
            // Busy and quiet minutes: the bytes a frame takes swing with the time.
            frame.resize(3000 + (s * 7919) % 6000);
            for (int f = 0; f < 25; ++f) {
                w.addVideoFrame(f == 0 ? key : frame, static_cast<uint16_t>(f * 40),
                                f == 0 ? kKeyFrameType : 0);
                w.addAudioBlock(audio);
            }
        }
        return w.finish();
    }();
    return file;
}

void BM_TimelineBuildHour(benchmark::State& state) {
    const std::vector<uint8_t>& file = hourRecording();
    for (auto _ : state) {
        const TimelineModel model = buildTimeline({file.data(), file.size()});
        if (model.seconds.size() != kSeconds) {
            state.SkipWithError("the timeline does not cover the hour");
            return;
        }
        benchmark::DoNotOptimize(model.seconds.data());
    }
    state.counters["file_MiB"] = static_cast<double>(file.size()) / (1 << 20);
}

BENCHMARK(BM_TimelineBuildHour)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
