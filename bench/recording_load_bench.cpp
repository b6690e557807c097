// Loading a 1 GiB recording (mapping it and reading its header and last
// second) against reading the same file with plain sequential reads into a
// small buffer, as cat does. The file is written once into the temporary
// directory and read once before the timings, so both sides read from a warm
// page cache; it is removed at exit. A third line reads the file into a fresh
// buffer with nothing else, what a loader that copied the file would cost.
#include "player/engine/recording_loader.h"
#include "tools/msdwriter/msd_writer.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvexa;

constexpr uint64_t kTargetSize = uint64_t(1) << 30;
// About 8 Mbit/s of 1280 x 720 video at 25 frames a second, with G.711 sound.
constexpr size_t kFrameBytes = 40000;
constexpr size_t kAudioBytes = 8000;

// Reads the whole file in 128 KiB pieces and drops them; returns the bytes read.
uint64_t readLikeCat(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    static std::vector<char> chunk(128 * 1024);
    uint64_t total = 0;
    ssize_t got;
    while ((got = read(fd, chunk.data(), chunk.size())) > 0)
        total += static_cast<uint64_t>(got);
    close(fd);
    return total;
}

std::string generatedPath; // removed at exit

const std::string& bigRecording() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("recording_load_bench_" + std::to_string(getpid()) + ".msd"))
                                  .string();
        std::vector<uint8_t> file;
        {
            msd::MsdWriter w(
                {.width = 1280, .height = 720, .startTime = 1704067200, .indexSpan = 1 << 20});
            std::vector<uint8_t> frame(kFrameBytes), audio(kAudioBytes, 0xd5);
            for (size_t i = 0; i < frame.size(); ++i)
                frame[i] = static_cast<uint8_t>(i * 131 + (i >> 7));
            for (uint32_t s = 0; w.size() < kTargetSize; ++s) {
                w.beginSecond(1704067200 + s);
                w.addAudioBlock(audio);
                for (int f = 0; f < 25; ++f)
                    w.addVideoFrame(frame, static_cast<uint16_t>(f * 40),
                                    f == 0 ? kKeyFrameType : 0);
            }
            file = w.finish();
        }
        generatedPath = p;
        msd::saveFile(p, file);
        readLikeCat(p); // warm the page cache
        return p;
    }();
    return path;
}

void BM_LoadRecording(benchmark::State& state) {
    const std::string& path = bigRecording();
    // One store for all loads: each load unmaps the previous file first,
    // as a panel does when it opens the next file.
    LoadedRecording recording;
    uint64_t bytes = 0;
    for (auto _ : state) {
        const LoadOutcome outcome = LoadRecording(path, recording);
        if (!outcome.loaded) {
            state.SkipWithError(outcome.message.c_str());
            return;
        }
        bytes += outcome.fileSize;
        benchmark::DoNotOptimize(recording.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_CatLikeRead(benchmark::State& state) {
    const std::string& path = bigRecording();
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += readLikeCat(path);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

// What holding the whole file costs by itself: one read into a newly allocated
// buffer, whose pages the kernel must fault in one by one as it copies.
void BM_ReadIntoFreshBuffer(benchmark::State& state) {
    const std::string& path = bigRecording();
    const uint64_t size = std::filesystem::file_size(path);
    uint64_t bytes = 0;
    for (auto _ : state) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[size + 1]);
        const int fd = open(path.c_str(), O_RDONLY);
        uint64_t done = 0;
        ssize_t got = 0;
        while (done < size && (got = read(fd, buffer.get() + done, size - done)) > 0)
            done += static_cast<uint64_t>(got);
        close(fd);
        benchmark::DoNotOptimize(buffer.get());
        bytes += done;
    }
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_LoadRecording)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatLikeRead)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ReadIntoFreshBuffer)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!generatedPath.empty())
        std::filesystem::remove(generatedPath);
    return 0;
}
