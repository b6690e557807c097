// Decoding of predicted pictures: libtalvik on the record stream against
// libavcodec's H.264 decoder (one thread) on the original stream, a key
// picture every 12, QP 26, a still scene with a moving middle.
// Compare the Talvik and Libavcodec lines of one size (pictures per second,
// "pictures" the stream length); "failed" must be 0.
#include "constrained_encoder.h"
#include "transcoder.h"

#include "talvik.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace {

constexpr int kPictures = 96;
constexpr int kKeyInterval = 12;
constexpr int kQp = 26;
constexpr int kPanPerPicture = 1;

struct Stream {
    std::vector<std::vector<uint8_t>> packets; // original H.264, one picture each
    std::vector<std::vector<uint8_t>> records; // the same pictures as picture records
};

// A still textured scene whose middle changes: a window of a second texture,
// moved left by kPanPerPicture luma samples each picture and blended half and
// half over the centre quarter. P_Skip runs around it, whole-sample vectors
// with residual inside it.
talvik_wrap::YuvPicture sceneAt(const talvik_wrap::YuvPicture& still,
                                const talvik_wrap::YuvPicture& moving, int index) {
    talvik_wrap::YuvPicture p = still;
    const int w = p.width, h = p.height, shift = kPanPerPicture * index;
    for (int y = h / 4; y < 3 * h / 4; y++) {
        for (int x = w / 4; x < 3 * w / 4; x++) {
            uint8_t& sample = p.y[size_t(y) * w + x];
            sample =
                static_cast<uint8_t>((sample + moving.y[size_t(y) * moving.width + x + shift]) / 2);
        }
    }
    return p;
}

// True when every record of the group decodes on a fresh decoder.
bool decodesWhole(const std::vector<std::vector<uint8_t>>& records) {
    void* decoder = talvik_open();
    int width, height, stride;
    unsigned char *y, *u, *v;
    bool whole = true;
    for (const auto& record : records)
        whole &= telmor_decodePic(decoder, record.data(), static_cast<int>(record.size()), nullptr,
                                  0, &width, &height, 0, &y, &u, &v, &stride) == 0;
    talvik_close(decoder);
    return whole;
}

// The stream keeps only the key-picture groups that the library decodes
// whole: libx264 sometimes codes Intra_16x16 macroblocks with residual in P
// pictures, which the stream subset refuses, and a refused picture would
// make the comparison flattering.
const Stream& streamFor(int width, int height) {
    static std::map<std::pair<int, int>, Stream> cache;
    auto [it, added] = cache.try_emplace({width, height});
    if (!added)
        return it->second;
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = kQp;
    settings.keyInterval = kKeyInterval;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    Stream group;
    auto closeGroup = [&] {
        if (!group.records.empty() && decodesWhole(group.records)) {
            for (size_t i = 0; i < group.records.size(); i++) {
                it->second.packets.push_back(group.packets[i]);
                it->second.records.push_back(group.records[i]);
            }
        }
        group = Stream{};
    };
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet)) {
                if (wrapped.sliceType == 2)
                    closeGroup();
                group.packets.push_back(packet);
                group.records.push_back(wrapped.record);
            }
        }
    };
    const talvik_wrap::YuvPicture still = talvik_wrap::makeSyntheticPicture(width, height, 0, 11);
    const talvik_wrap::YuvPicture moving =
        talvik_wrap::makeSyntheticPicture(width + kPanPerPicture * kPictures, height, 0, 12);
    for (int i = 0; i < kPictures; i++)
        add(encoder.encode(sceneAt(still, moving, i)));
    add(encoder.flush());
    closeGroup();
    return it->second;
}

void Talvik(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    void* decoder = talvik_open();
    int width, height, stride;
    unsigned char *y, *u, *v;
    int failed = 0;
    for (auto _ : state) {
        failed = 0;
        for (const auto& record : stream.records) {
            failed += telmor_decodePic(decoder, record.data(), static_cast<int>(record.size()),
                                       nullptr, 0, &width, &height, 0, &y, &u, &v, &stride);
            benchmark::DoNotOptimize(y);
        }
    }
    talvik_close(decoder);
    state.counters["pictures/s"] = benchmark::Counter(
        double(state.iterations()) * double(stream.records.size()), benchmark::Counter::kIsRate);
    state.counters["failed"] = failed;
    state.counters["pictures"] = double(stream.records.size());
}

void Libavcodec(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        for (const auto& data : stream.packets) {
            av_new_packet(packet, static_cast<int>(data.size()));
            std::memcpy(packet->data, data.data(), data.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            if (avcodec_receive_frame(context, frame) != 0)
                state.SkipWithError("no picture");
            benchmark::DoNotOptimize(frame->data[0]);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    state.counters["pictures/s"] = benchmark::Counter(
        double(state.iterations()) * double(stream.packets.size()), benchmark::Counter::kIsRate);
}

BENCHMARK(Talvik)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(Libavcodec)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
