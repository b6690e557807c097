// Four panels decoding 1280 x 720 H.264 at once against four libavcodec
// decoders alone (one thread each, all four running together) on the same
// pictures. The panels walk on virtual clocks, so neither side waits; both
// count decoded pictures per second in total over the four.
#include "bench/four_panels.h"
#include "bench/recording720.h"

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using namespace corvexa;
using corvexa::bench::kPanels;

constexpr int kSeconds = 8;

// One msdmux recording of the synthetic picture, opened by all four panels.
const std::string& recording720() {
    static const std::string path = bench::makeRecording720(MSDMUX_PATH, "", kSeconds);
    return path;
}

void BM_FourPanels720(benchmark::State& state) {
    const std::string& path = recording720();
    uint64_t pictures = 0;
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<std::unique_ptr<bench::HeadlessPanel>> panels;
        for (int i = 0; i < kPanels; ++i) {
            panels.push_back(std::make_unique<bench::HeadlessPanel>());
            if (path.empty() || !panels.back()->load(path)) {
                state.SkipWithError("the recording did not load");
                return;
            }
        }
        state.ResumeTiming();
        for (auto& panel : panels)
            panel->play();
        for (auto& panel : panels)
            panel->waitUntilFinished();
        state.PauseTiming();
        for (auto& panel : panels)
            pictures += panel->pictures();
        panels.clear(); // engine threads end untimed
        state.ResumeTiming();
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["pictures"] = double(pictures) / double(state.iterations());
}

void BM_FourLibavcodecDecoders720(benchmark::State& state) {
    const std::string& path = recording720();
    const auto payloads =
        path.empty() ? decltype(bench::videoPayloads(path)){} : bench::videoPayloads(path);
    if (payloads.empty()) {
        state.SkipWithError("no pictures in the recording");
        return;
    }
    uint64_t pictures = 0;
    for (auto _ : state) {
        std::vector<uint64_t> counts(kPanels);
        std::vector<std::thread> decoders;
        for (int i = 0; i < kPanels; ++i)
            decoders.emplace_back([&, i] { counts[i] = bench::decodeWithLibavcodec(payloads); });
        for (auto& decoder : decoders)
            decoder.join();
        for (uint64_t c : counts)
            pictures += c;
    }
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
    state.counters["pictures"] = double(pictures) / double(state.iterations());
}

BENCHMARK(BM_FourPanels720)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FourLibavcodecDecoders720)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
