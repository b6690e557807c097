// The player's window playing four 1280 x 720 H.264 panels in real time
// (`corvexa --play` on the display the program is given, Xvfb in
// scripts/bench) against libavcodec alone decoding the same pictures: both in
// processor time per picture. The window's figure is everything the player's
// process spends (decoding, conversion, scaling, painting, sound, Qt) over
// the whole recording, start-up included; the X server's own work is not
// counted. Each side reports pictures per processor second.
//
// The same with four 1920 x 1080 panels asks whether they play in real time
// on the machine: besides the figures per picture, the window's processor
// seconds per second of its run (the number of cores it kept busy) and the
// cores libavcodec alone needs for the 100 pictures a second four panels show.
#include "bench/recording720.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using namespace corvexa;

constexpr int kPanels = 4;
constexpr int kSeconds = 12;
// After the last picture: the window is closed this much later.
constexpr int kTailMs = 1500;

const std::string& recording720() {
    static const std::string path = bench::makeRecording720(MSDMUX_PATH, "", kSeconds);
    return path;
}

// A 1920 x 1080 recording of the same length, beside the 1280 x 720 one.
const std::string& recording1080() {
    struct Removed {
        std::string path;
        ~Removed() {
            if (!path.empty())
                std::filesystem::remove(path);
        }
    };
    static Removed made = [] {
        const std::string path = (std::filesystem::temp_directory_path() /
                                  ("corvexa_bench_" + std::to_string(getpid()) + "_1080.msd"))
                                     .string();
        const std::string command = std::string(MSDMUX_PATH) +
                                    " --synthetic --size 1920x1080 --quiet --duration " +
                                    std::to_string(kSeconds) + " -o " + path;
        return Removed{std::system(command.c_str()) == 0 ? path : std::string()};
    }();
    return made.path;
}

double seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) * 1e-6;
}

// Plays the recording in all four panels of `corvexa --play` and closes the
// window as the user would (SIGTERM) once the recording is over; the child's
// processor seconds, or a negative figure when it did not run.
double playInWindow(const std::string& path) {
    const pid_t child = fork();
    if (child == 0) {
        setenv("SDL_AUDIODRIVER", "dummy", 0);
        execl(CORVEXA_PATH, "corvexa", "--play", path.c_str(), path.c_str(), path.c_str(),
              path.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    if (child < 0)
        return -1.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(kSeconds * 1000 + kTailMs));
    kill(child, SIGTERM);
    int status = 0;
    rusage usage{};
    if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1.0;
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double processSeconds() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Pictures per processor second of the window playing path in four panels;
// also the processor seconds per second of the run (cores kept busy).
void windowFourPanels(benchmark::State& state, const std::string& path) {
    if (path.empty()) {
        state.SkipWithError("the recording was not made");
        return;
    }
    const uint64_t pictures = kPanels * bench::decodeWithLibavcodec(bench::videoPayloads(path));
    double cpu = 0.0;
    for (auto _ : state) {
        const double used = playInWindow(path);
        if (used < 0.0) {
            state.SkipWithError("corvexa --play did not run (no display?)");
            return;
        }
        cpu += used;
    }
    const double runs = double(state.iterations());
    state.counters["pictures/cpu_s"] = double(pictures) * runs / cpu;
    state.counters["cpu_ms/picture"] = cpu * 1000.0 / (double(pictures) * runs);
    state.counters["cpu_s/wall_s"] = cpu / (runs * (kSeconds * 1000 + kTailMs) / 1000.0);
}

// libavcodec alone decoding the pictures of four panels of path, in
// processor time; also the cores it needs for 100 pictures a second.
void fourDecoders(benchmark::State& state, const std::string& path) {
    const auto payloads =
        path.empty() ? decltype(bench::videoPayloads(path)){} : bench::videoPayloads(path);
    if (payloads.empty()) {
        state.SkipWithError("no pictures in the recording");
        return;
    }
    uint64_t pictures = 0;
    double cpu = 0.0;
    for (auto _ : state) {
        const double before = processSeconds();
        for (int i = 0; i < kPanels; ++i)
            pictures += bench::decodeWithLibavcodec(payloads);
        cpu += processSeconds() - before;
    }
    state.counters["pictures/cpu_s"] = double(pictures) / cpu;
    state.counters["cpu_ms/picture"] = cpu * 1000.0 / double(pictures);
    state.counters["cores_for_100/s"] = cpu * 100.0 / double(pictures);
}

void BM_WindowFourPanels720(benchmark::State& state) {
    windowFourPanels(state, recording720());
}

void BM_FourLibavcodecDecodersCpu720(benchmark::State& state) {
    fourDecoders(state, recording720());
}

void BM_WindowFourPanels1080(benchmark::State& state) {
    windowFourPanels(state, recording1080());
}

void BM_FourLibavcodecDecodersCpu1080(benchmark::State& state) {
    fourDecoders(state, recording1080());
}

BENCHMARK(BM_WindowFourPanels720)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FourLibavcodecDecodersCpu720)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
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
