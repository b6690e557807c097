// Four panels decoding 1280 x 720 H.264 at once against four libavcodec
// decoders alone (one thread each, all four running together) on the same
// pictures. The panels walk on virtual clocks, so neither side waits; both
// count decoded pictures per second in total over the four.
#include "four_panels.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

using namespace corvexa;
using corvexa::bench::kPanels;

constexpr int kSeconds = 8;

std::string generatedPath; // removed at exit

// One msdmux recording of the synthetic picture, opened by all four panels.
const std::string& recording720() {
    static const std::string path = [] {
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("four_panels_bench_" + std::to_string(getpid()) + ".msd"))
                                  .string();
        const std::string command = std::string(MSDMUX_PATH) +
                                    " --synthetic --size 1280x720 --quiet --duration " +
                                    std::to_string(kSeconds) + " -o " + p;
        generatedPath = p;
        if (std::system(command.c_str()) != 0)
            return std::string();
        return p;
    }();
    return path;
}

// The recording's video payloads in chain order, as the engine hands them over.
std::vector<std::vector<uint8_t>> videoPayloads(const std::string& path) {
    std::vector<std::vector<uint8_t>> out;
    LoadedRecording recording;
    if (!LoadRecording(path, recording).loaded)
        return out;
    const RecordingView v = recording.view();
    const auto header = readRecordingHeader(v);
    for (int64_t s = header ? header->firstSecond : 0; s > 0;) {
        const auto second = readSecondRecord(v, s);
        if (!second || second->magic != kRecordMagic)
            break;
        for (int64_t f = second->firstVideo; f > 0;) {
            const auto frame = readVideoFrameRecord(v, f);
            if (!frame || !frame->payload)
                break;
            out.emplace_back(frame->payload, frame->payload + frame->length);
            f = frame->nextVideo;
        }
        s = second->nextSecond;
    }
    return out;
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

uint64_t decodeAll(const std::vector<std::vector<uint8_t>>& payloads) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    uint64_t pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    };
    for (const auto& data : payloads) {
        av_new_packet(packet, static_cast<int>(data.size()));
        std::copy(data.begin(), data.end(), packet->data);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain();
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pictures;
}

void BM_FourLibavcodecDecoders720(benchmark::State& state) {
    const std::string& path = recording720();
    const auto payloads = path.empty() ? decltype(videoPayloads(path)){} : videoPayloads(path);
    if (payloads.empty()) {
        state.SkipWithError("no pictures in the recording");
        return;
    }
    uint64_t pictures = 0;
    for (auto _ : state) {
        std::vector<uint64_t> counts(kPanels);
        std::vector<std::thread> decoders;
        for (int i = 0; i < kPanels; ++i)
            decoders.emplace_back([&, i] { counts[i] = decodeAll(payloads); });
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
    if (!generatedPath.empty())
        std::filesystem::remove(generatedPath);
    return 0;
}
