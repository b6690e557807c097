// The YUV to BGR converter against libswscale, and decoding plus conversion
// against libavcodec decoding alone. Each pair runs in the same process and
// the ratios are printed at the end, so machines of any speed compare. On a
// busy machine run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true: the ratios then use the medians.
#include "bench/four_panels.h"
#include "bench/recording720.h"
#include "player/video/yuv_to_bgr.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

struct Yuv420 {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Yuv420(int w, int h) : width(w), height(h) {
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(w / 2) * (h / 2));
        v.resize(u.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 13 + i / w);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 7);
            v[i] = static_cast<uint8_t>(255 - i * 3);
        }
    }
};

void BM_ConvertYuv420ToBgr24(benchmark::State& state) {
    const Yuv420 p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 3);
    corvexa::InstallYuvToBgrConverter();
    for (auto _ : state) {
        corvexa::ConvertYuv420ToBgr24(out.data(), p.width, p.y.data(), p.u.data(), p.v.data(),
                                      p.width, p.width / 2, p.width, p.height);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SwsScale(benchmark::State& state) {
    const Yuv420 p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 3);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                     AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int srcStride[3] = {p.width, p.width / 2, p.width / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {p.width * 3};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}

BENCHMARK(BM_ConvertYuv420ToBgr24)->Args({1920, 1080})->Args({640, 352});
BENCHMARK(BM_SwsScale)->Args({1920, 1080})->Args({640, 352});

// Eight seconds of a camera-like 1280 x 720 recording (High profile, CABAC,
// slices without parameter sets), written once by msdmux.
constexpr int kRecordingSeconds = 8;

const std::string& recording720() {
    static const std::string path =
        corvexa::bench::makeRecording720(MSDMUX_PATH, "--camera", kRecordingSeconds);
    return path;
}

// Processor time of the whole process: the player decodes on its engine
// thread, and other work sharing the machine does not count.
double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// libavcodec alone: one thread, the camera header and then every payload,
// nothing done with the pictures.
void BM_LibavcodecDecode720(benchmark::State& state) {
    const auto payloads = corvexa::bench::videoPayloads(recording720());
    if (payloads.empty()) {
        state.SkipWithError("no pictures in the recording");
        return;
    }
    uint64_t pictures = 0;
    for (auto _ : state) {
        const double start = processSeconds();
        pictures += corvexa::bench::decodeWithLibavcodec(payloads, 1280);
        state.SetIterationTime(processSeconds() - start);
    }
    state.counters["pictures"] = double(pictures) / double(state.iterations());
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

// The player's path: one panel's engine walks the same recording on a virtual
// clock, decodes through the player's decoders and hands every picture to its
// picture hand-off (which keeps it; a panel without a screen never converts
// it). Loading and the thread's end are not timed.
void BM_PlayerDecodeAndConvert720(benchmark::State& state) {
    uint64_t pictures = 0;
    for (auto _ : state) {
        auto panel = std::make_unique<corvexa::bench::HeadlessPanel>();
        if (!panel->load(recording720())) {
            state.SkipWithError("the recording did not load");
            return;
        }
        const double start = processSeconds();
        panel->play();
        panel->waitUntilFinished();
        state.SetIterationTime(processSeconds() - start);
        pictures += panel->pictures();
        panel.reset(); // the engine thread ends untimed
    }
    state.counters["pictures"] = double(pictures) / double(state.iterations());
    state.counters["pictures/s"] =
        benchmark::Counter(double(pictures), benchmark::Counter::kIsRate);
}

BENCHMARK(BM_LibavcodecDecode720)->Unit(benchmark::kMillisecond)->UseManualTime();
BENCHMARK(BM_PlayerDecodeAndConvert720)->Unit(benchmark::kMillisecond)->UseManualTime();

// Keeps the console output and notes each run's time for the ratios: processor
// time (steadier when other work shares the machine), or wall time for runs
// whose work happens on other threads.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            times[r.benchmark_name()] =
                r.run_name.time_type.empty() ? r.GetAdjustedCPUTime() : r.GetAdjustedRealTime();
    }
    std::map<std::string, double> times;
};

void printRatio(const RatioReporter& r, const char* label, const std::string& ours,
                const std::string& peer) {
    // With repetitions the medians compare; a single run compares directly.
    auto pick = [&r](const std::string& name) {
        const auto median = r.times.find(name + "_median");
        return median != r.times.end() ? median : r.times.find(name);
    };
    const auto a = pick(ours), b = pick(peer);
    if (a != r.times.end() && b != r.times.end() && a->second > 0)
        std::printf("%-48s %.2f\n", label, b->second / a->second);
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (peer time / our time; above 1: ours is faster)\n");
    printRatio(reporter, "convert 1920x1080 vs sws_scale", "BM_ConvertYuv420ToBgr24/1920/1080",
               "BM_SwsScale/1920/1080");
    printRatio(reporter, "convert 640x352 vs sws_scale", "BM_ConvertYuv420ToBgr24/640/352",
               "BM_SwsScale/640/352");
    printRatio(reporter, "decode+convert 720p vs libavcodec decode alone",
               "BM_PlayerDecodeAndConvert720/manual_time", "BM_LibavcodecDecode720/manual_time");
    benchmark::Shutdown();
    return 0;
}
