// The player's window playing four 1280 x 720 H.264 panels in real time
// (`corvexa --play` on the display the program is given, Xvfb in
// scripts/bench) against libavcodec alone decoding the same pictures: both in
// processor time per picture. The window's figure is everything the player's
// process spends (decoding, conversion, scaling, painting, sound, Qt); the X
// server's own work is not counted. Each side reports pictures per processor
// second.
//
// The figure is what a picture costs while playing: the window plays a long
// recording, and its processor time is read from /proc between two moments
// well inside the playing (from 6 s after launch to 24 s later, all four
// panels playing in real time throughout), over the pictures the recording
// shows in that time; start-up and closing fall outside, everything paid per
// picture inside. libavcodec is measured alike: the long recording's
// decoding minus the short one's, so that opening the decoder drops out.
// Beside it, as measured before, the whole-process figure of a short run
// (start-up and closing included) against libavcodec's whole short decoding.
//
// The same with four 1920 x 1080 panels asks whether they play in real time
// on the machine: besides the figures per picture, the window's processor
// seconds per second of its long run (the number of cores it kept busy) and
// the cores libavcodec alone needs for the 100 pictures a second four panels
// show.
#include "bench/recording720.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace corvexa;

constexpr int kPanels = 4;
// The short recording (the whole-run figure) and the long one (the figure
// while playing, and libavcodec's extra 24 s).
constexpr int kShortSeconds = 12;
constexpr int kLongSeconds = 36;
// After the last picture: the window is closed this much later.
constexpr int kTailMs = 1500;
// The span of the long run whose processor time is read, from launch: the
// panels have long started at its beginning and still play at its end.
constexpr int kSampleFromMs = 6000;
constexpr int kSampleToMs = 30000;

// A synthetic recording of size ("1280x720") lasting seconds, made once per
// process in the temporary folder and removed when the program ends; empty
// when msdmux failed.
const std::string& recording(const std::string& size, int seconds) {
    struct Removed {
        std::string path;
        ~Removed() {
            if (!path.empty())
                std::filesystem::remove(path);
        }
    };
    static std::map<std::pair<std::string, int>, Removed> made;
    Removed& entry = made[{size, seconds}];
    if (entry.path.empty()) {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("corvexa_bench_" + std::to_string(getpid()) + "_" + size + "_" +
                                   std::to_string(seconds) + ".msd"))
                                     .string();
        const std::string command = std::string(MSDMUX_PATH) + " --synthetic --size " + size +
                                    " --quiet --duration " + std::to_string(seconds) + " -o " +
                                    path;
        if (std::system(command.c_str()) == 0)
            entry.path = path;
    }
    return entry.path;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

// The processor seconds a running child has used so far (all its threads),
// from /proc; negative when it cannot be read.
double childSeconds(pid_t child) {
    std::ifstream in("/proc/" + std::to_string(child) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t name = stat.rfind(')');
    if (name == std::string::npos)
        return -1.0;
    // After the name: fields 3 (state) to 13, then 14 and 15, utime and stime.
    std::istringstream fields(stat.substr(name + 1));
    std::string field;
    for (int i = 0; i < 11 && fields >> field;)
        ++i;
    unsigned long long utime = 0, stime = 0;
    if (!(fields >> utime >> stime))
        return -1.0;
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

// What one run of the window used: the whole process, and between the two
// sampling moments (negative when not sampled).
struct WindowRun {
    double wholeSeconds = -1.0;
    double sampledSeconds = -1.0;
};

// Plays the recording (lasting recordingSeconds) in all four panels of
// `corvexa --play` and closes the window as the user would (SIGTERM) once
// it is over; with sampleMs, the processor time it used from sampleMs.first
// to sampleMs.second after launch. A negative whole figure when it did not run.
WindowRun playInWindow(const std::string& path, int recordingSeconds,
                       std::pair<int, int> sampleMs = {0, 0}) {
    const auto launched = std::chrono::steady_clock::now();
    const pid_t child = fork();
    if (child == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        execl(CORVEXA_PATH, "corvexa", "--play", path.c_str(), path.c_str(), path.c_str(),
              path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    WindowRun run;
    if (child < 0)
        return run;
    if (sampleMs.second > sampleMs.first) {
        std::this_thread::sleep_until(launched + std::chrono::milliseconds(sampleMs.first));
        const double from = childSeconds(child);
        std::this_thread::sleep_until(launched + std::chrono::milliseconds(sampleMs.second));
        const double to = childSeconds(child);
        if (from >= 0.0 && to >= from)
            run.sampledSeconds = to - from;
    }
    std::this_thread::sleep_until(launched +
                                  std::chrono::milliseconds(recordingSeconds * 1000 + kTailMs));
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return run;
    run.wholeSeconds = seconds(usage.ru_utime) + seconds(usage.ru_stime);
    return run;
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// The pictures four panels show of the recording at path.
uint64_t panelPictures(const std::string& path) {
    return kPanels * bench::decodeWithLibavcodec(bench::videoPayloads(path));
}

// Pictures per processor second of the window playing four panels: while
// playing (pictures/cpu_s: the long run between the sampling moments), and
// over the whole short run (whole_run_pictures/cpu_s); also the processor
// seconds per second of the sampled span (cores kept busy).
void windowFourPanels(benchmark::State& state, const std::string& size) {
    const std::string& shortPath = recording(size, kShortSeconds);
    const std::string& longPath = recording(size, kLongSeconds);
    if (shortPath.empty() || longPath.empty()) {
        state.SkipWithError("the recordings were not made");
        return;
    }
    const uint64_t shortPictures = panelPictures(shortPath);
    // Four panels' pictures per second of the recording, shown in real time.
    const double perSecond = double(panelPictures(longPath)) / kLongSeconds;
    double shortCpu = 0.0;
    double sampledCpu = 0.0;
    for (auto _ : state) {
        const WindowRun shortRun = playInWindow(shortPath, kShortSeconds);
        const WindowRun longRun =
            shortRun.wholeSeconds < 0.0
                ? WindowRun{}
                : playInWindow(longPath, kLongSeconds, {kSampleFromMs, kSampleToMs});
        if (longRun.wholeSeconds < 0.0 || longRun.sampledSeconds < 0.0) {
            state.SkipWithError("corvexa --play did not run (no display?)");
            return;
        }
        shortCpu += shortRun.wholeSeconds;
        sampledCpu += longRun.sampledSeconds;
    }
    const double runs = double(state.iterations());
    const double sampledWall = (kSampleToMs - kSampleFromMs) / 1000.0;
    const double sampledPictures = perSecond * sampledWall * runs;
    state.counters["pictures/cpu_s"] = sampledPictures / sampledCpu;
    state.counters["cpu_ms/picture"] = sampledCpu * 1000.0 / sampledPictures;
    state.counters["whole_run_pictures/cpu_s"] = double(shortPictures) * runs / shortCpu;
    state.counters["whole_run_cpu_ms/picture"] = shortCpu * 1000.0 / (double(shortPictures) * runs);
    state.counters["cpu_s/wall_s"] = sampledCpu / (runs * sampledWall);
}

// libavcodec alone decoding the pictures of four panels, per picture past
// its start-up as the window is measured: the long recording's processor time
// minus the short one's over the extra pictures; also the whole short
// recording's figure and the cores it needs for 100 pictures a second.
void fourDecoders(benchmark::State& state, const std::string& size) {
    const std::string& shortPath = recording(size, kShortSeconds);
    const std::string& longPath = recording(size, kLongSeconds);
    const auto shortPayloads = shortPath.empty() ? decltype(bench::videoPayloads(shortPath)){}
                                                 : bench::videoPayloads(shortPath);
    const auto longPayloads = longPath.empty() ? decltype(bench::videoPayloads(longPath)){}
                                               : bench::videoPayloads(longPath);
    if (shortPayloads.empty() || longPayloads.empty()) {
        state.SkipWithError("no pictures in the recordings");
        return;
    }
    uint64_t shortPictures = 0;
    uint64_t longPictures = 0;
    double shortCpu = 0.0;
    double longCpu = 0.0;
    for (auto _ : state) {
        double before = processSeconds();
        for (int i = 0; i < kPanels; ++i)
            shortPictures += bench::decodeWithLibavcodec(shortPayloads);
        shortCpu += processSeconds() - before;
        before = processSeconds();
        for (int i = 0; i < kPanels; ++i)
            longPictures += bench::decodeWithLibavcodec(longPayloads);
        longCpu += processSeconds() - before;
    }
    const double extraPictures = double(longPictures - shortPictures);
    const double extraCpu = longCpu - shortCpu;
    state.counters["pictures/cpu_s"] = extraPictures / extraCpu;
    state.counters["cpu_ms/picture"] = extraCpu * 1000.0 / extraPictures;
    state.counters["whole_run_pictures/cpu_s"] = double(shortPictures) / shortCpu;
    state.counters["cores_for_100/s"] = extraCpu * 100.0 / extraPictures;
}

// libavcodec alone decoding four panels' pictures as they are shown in real
// time: four threads, each decoding the short recording's pictures one per
// 40 ms (its 25 frames a second) and sleeping in between, in processor time
// per picture. The second peer of the 1280 x 720 window: what decoding alone
// costs when paced like playback (a core that has slept runs the next picture
// slower than one decoding back to back), beside the back-to-back figure.
// With burst above 1 each thread decodes that many pictures at a time and
// sleeps for their 40 ms each: what a player decoding ahead in bursts would
// pay at best.
void fourPacedDecoders(benchmark::State& state, const std::string& size, int burst = 1) {
    const std::string& path = recording(size, kShortSeconds);
    const auto payloads =
        path.empty() ? decltype(bench::videoPayloads(path)){} : bench::videoPayloads(path);
    if (payloads.empty()) {
        state.SkipWithError("no pictures in the recording");
        return;
    }
    constexpr auto kFrameGap = std::chrono::milliseconds(40);
    std::atomic<uint64_t> pictures{0};
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processSeconds();
        std::vector<std::thread> panels;
        for (int i = 0; i < kPanels; ++i)
            panels.emplace_back([&] {
                auto due = std::chrono::steady_clock::now();
                int decoded = 0;
                pictures += bench::decodeWithLibavcodec(payloads, 0, [&] {
                    if (decoded++ % burst == 0) {
                        std::this_thread::sleep_until(due);
                        due += kFrameGap * burst;
                    }
                });
            });
        for (auto& panel : panels)
            panel.join();
        cpu += processSeconds() - before;
    }
    state.counters["pictures/cpu_s"] = double(pictures.load()) / cpu;
    state.counters["cpu_ms/picture"] = cpu * 1000.0 / double(pictures.load());
}

void BM_WindowFourPanels720(benchmark::State& state) {
    windowFourPanels(state, "1280x720");
}

void BM_FourLibavcodecDecodersCpu720(benchmark::State& state) {
    fourDecoders(state, "1280x720");
}

void BM_FourPacedLibavcodecDecodersCpu720(benchmark::State& state) {
    fourPacedDecoders(state, "1280x720");
}

void BM_FourPacedLibavcodecDecodersBurst8Cpu720(benchmark::State& state) {
    fourPacedDecoders(state, "1280x720", 8);
}

void BM_WindowFourPanels1080(benchmark::State& state) {
    windowFourPanels(state, "1920x1080");
}

void BM_FourLibavcodecDecodersCpu1080(benchmark::State& state) {
    fourDecoders(state, "1920x1080");
}

BENCHMARK(BM_WindowFourPanels720)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FourLibavcodecDecodersCpu720)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FourPacedLibavcodecDecodersCpu720)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_FourPacedLibavcodecDecodersBurst8Cpu720)
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();
BENCHMARK(BM_WindowFourPanels1080)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FourLibavcodecDecodersCpu1080)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
