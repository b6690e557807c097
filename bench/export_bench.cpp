// An export of one hour of 1280 x 720 H.264 against real time: the window's
// and corvexa-cli's export (player/export) copying every picture into
// Matroska, and the same hour as an .msd clip. The figure is recorded seconds
// exported per wall-clock second ("x real time"); the target is at least 20.
//
// The hour is made quickly: msdmux encodes one second (a key frame and 24
// pictures after it, about 4 Mbit/s as a camera records 720p), and the
// recording writer repeats that second 3600 times with its G.711 sound.
#include "player/export/export_job.h"
#include "tests/tools/recording_payloads.h"
#include "tools/msdwriter/msd_writer.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using namespace corvexa;

constexpr int kSeconds = 3600;
constexpr uint32_t kStart = 1704067200;

std::string scratch(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("export_bench_" + std::to_string(getpid()) + "_" + name))
        .string();
}

// The hour's file, written once per process and removed at exit.
const std::string& hourRecording() {
    struct Removed {
        std::string path;
        ~Removed() {
            if (!path.empty())
                std::filesystem::remove(path);
        }
    };
    static Removed generated;
    static const std::string path = [] {
        const std::string second = scratch("second.msd");
        const std::string command = std::string(MSDMUX_PATH) +
                                    " --synthetic --size 1280x720 --duration 1 --keyint 25 "
                                    "--quiet -o " +
                                    second;
        if (std::system(command.c_str()) != 0)
            return std::string();
        const auto payloads = testing_tools::videoPayloads(testing_tools::readFile(second));
        std::filesystem::remove(second);
        if (payloads.size() != 25)
            return std::string();
        const std::string p = scratch("hour.msd");
        {
            msd::MsdWriter w({.deviceName = "Bench",
                              .width = 1280,
                              .height = 720,
                              .startTime = kStart,
                              .indexSpan = 1 << 20});
            const std::vector<uint8_t> audio(8000, 0xff); // a second of G.711 silence
            for (int s = 0; s < kSeconds; ++s) {
                w.beginSecond(kStart + uint32_t(s));
                w.addAudioBlock(audio);
                for (size_t f = 0; f < payloads.size(); ++f)
                    w.addVideoFrame(payloads[f], static_cast<uint16_t>(f * 40),
                                    f == 0 ? kKeyFrameType : 0);
            }
            msd::saveFile(p, w.finish());
        }
        generated.path = p;
        return p;
    }();
    return path;
}

void exportHour(benchmark::State& state, exporting::ExportFormat format) {
    const std::string& source = hourRecording();
    if (source.empty()) {
        state.SkipWithError("msdmux could not write the recording");
        return;
    }
    exporting::ExportRequest request;
    request.source = source;
    request.output = scratch(std::string("out") + exporting::exportExtension(format));
    request.format = format;
    for (auto _ : state) {
        const auto result = exporting::exportRecording(request, {});
        if (result.status != exporting::ExportStatus::Done) {
            state.SkipWithError(result.error.c_str());
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(request.output);
        state.ResumeTiming();
    }
    state.counters["x_real_time"] = benchmark::Counter(
        double(kSeconds) * double(state.iterations()), benchmark::Counter::kIsRate);
    state.counters["file_mib"] = double(std::filesystem::file_size(source)) / (1 << 20);
}

void BM_ExportHour720Mkv(benchmark::State& state) {
    exportHour(state, exporting::ExportFormat::Matroska);
}
void BM_ExportHour720MsdClip(benchmark::State& state) {
    exportHour(state, exporting::ExportFormat::MsdClip);
}

BENCHMARK(BM_ExportHour720Mkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_ExportHour720MsdClip)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

} // namespace

BENCHMARK_MAIN();
