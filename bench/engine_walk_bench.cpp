// How fast the engine walks a recording when nothing waits: the real engine
// thread on the virtual clock with null decoders, over a 1-hour recording,
// against a plain walk of the same chains with the record readers. Both
// report recorded seconds per wall-clock second; the engine must stay far
// above 1 (real time) so that the walk is never what holds playback back.
#include "player/engine/engine_null_parts.h"
#include "player/engine/playback_engine.h"
#include "player/engine/recording_loader.h"
#include "player/engine/virtual_clock.h"
#include "tools/msdwriter/msd_writer.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <unistd.h>

namespace {

using namespace corvexa;

// Sets both the length of the generated recording and the numerator of both speed counters, so the
// two stay in step when it changes.
constexpr int kSeconds = 3600;

// A 1-hour recording: 25 frames and one audio block a second.
const std::string& hourRecording() {
    // The static initializer writes the file on the first call only; later calls return the same
    // path. The process id in the name keeps parallel runs apart.
    static const std::string path = [] {
        msd::MsdWriter w(
            {.width = 320, .height = 192, .startTime = 1704067200, .indexSpan = 1 << 20});
        const std::vector<uint8_t> frame(120, 0x42), audio(800, 0xff);
        for (int s = 0; s < kSeconds; ++s) {
            w.beginSecond(1704067200 + s);
            w.addAudioBlock(audio);
            // Frames sit 40 ms apart, from 0 to 960, so all 25 stay inside their second, and only
            // the first is a key frame.
            for (int f = 0; f < 25; ++f)
                w.addVideoFrame(frame, static_cast<uint16_t>(f * 40), f == 0 ? kKeyFrameType : 0);
        }
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("engine_walk_bench_" + std::to_string(getpid()) + ".msd"))
                                  .string();
        msd::saveFile(p, w.finish());
        return p;
    }();
    return path;
}

class HeadlessPanel final : public NullEngineOwner, public NullEngineObserver {
public:
    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override { ++frames; }
    void onFinished() override { finished = true; }

    // Not atomic: the benchmark reads it only after StopThread().
    uint64_t frames = 0;   // engine thread
    bool finished = false; // engine thread
};

void BM_EngineWalkVirtualTime(benchmark::State& state) {
    uint64_t frames = 0;
    for (auto _ : state) {
        state.PauseTiming();
        VirtualClock clock;
        HeadlessPanel panel;
        CCorvexa engine;
        engine.setOwner(&panel);
        engine.setObserver(&panel);
        engine.setDiagnosticsToStdout(false);
        std::mutex lock;
        std::condition_variable changed;
        bool done = false;
        // Runs on clock ticks and does nothing until onFinished() has set the flag.
        clock.setTickHook([&](uint64_t) {
            if (!panel.finished)
                return;
            // The clock is held before done is set, so it is already on hold when the benchmark
            // thread wakes.
            clock.hold();
            std::lock_guard guard(lock);
            done = true;
            changed.notify_all();
        });
        engine.setClock(clock, clock);
        if (!LoadRecording(hourRecording(), engine).loaded) {
            state.SkipWithError("the recording did not load");
            return;
        }
        state.ResumeTiming();

        engine.Play();
        {
            std::unique_lock wait(lock);
            // The predicate covers spurious wakeups and a walk that finishes before this wait
            // begins.
            changed.wait(wait, [&] { return done; });
        }
        // Must come before the frame count is read and before the scope ends: lock, changed and
        // done are declared after engine, so they are destroyed before it, while the tick hook
        // still refers to them.
        engine.StopThread();
        frames += panel.frames;
    }
    // kIsRate divides by elapsed time: 10 iterations in 2 s give 36000 / 2 = 18000 recorded
    // seconds per second.
    state.counters["recorded_s_per_s"] = benchmark::Counter(
        double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["frames"] = double(frames) / double(state.iterations());
}

// The peer: the same chains followed with the record readers alone.
void BM_PlainChainWalk(benchmark::State& state) {
    LoadedRecording recording;
    // Loaded once, outside the loop, so only the walk is timed.
    if (!LoadRecording(hourRecording(), recording).loaded) {
        state.SkipWithError("the recording did not load");
        return;
    }
    const RecordingView v = recording.view();
    uint64_t frames = 0;
    for (auto _ : state) {
        uint64_t bytes = 0;
        const auto header = readRecordingHeader(v);
        // Links are file offsets, and zero or below ends a chain.
        for (int64_t s = header->firstSecond; s > 0;) {
            const auto second = readSecondRecord(v, s);
            if (!second || second->magic != kRecordMagic)
                break;
            for (int64_t a = second->firstAudio; a > 0;) {
                const auto block = readAudioFrameRecord(v, a);
                // A bad block ends only this second's audio chain; its video and the following
                // seconds are still walked.
                if (!block || !block->payload)
                    break;
                bytes += block->length;
                a = block->nextAudio;
            }
            for (int64_t f = second->firstVideo; f > 0;) {
                const auto frame = readVideoFrameRecord(v, f);
                if (!frame || !frame->payload)
                    break;
                bytes += frame->length;
                ++frames;
                f = frame->nextVideo;
            }
            s = second->nextSecond;
        }
        // Keeps the compiler from discarding the byte sum.
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["recorded_s_per_s"] = benchmark::Counter(
        double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    // A complete walk gives 3600 x 25 = 90000; a lower figure means a chain broke off early.
    state.counters["frames"] = double(frames) / double(state.iterations());
}

// The engine works on its own thread, so the benchmark thread's CPU time would miss most of it;
// rates use wall-clock time instead.
BENCHMARK(BM_EngineWalkVirtualTime)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PlainChainWalk)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Removed only after the benchmarks have run, since both load the same file.
    std::filesystem::remove(hourRecording());
    return 0;
}
