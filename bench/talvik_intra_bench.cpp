// Intra-picture decoding: libtalvik on the record stream against libavcodec's
// H.264 decoder (one thread) on the original stream of the same pictures.
// Compare the Talvik and Libavcodec lines of one size; both count pictures
// per second.
#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include "bench/libavcodec_h264_peer.h"
#include "talvik/include/talvik.h"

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

constexpr int kPictures = 8;
constexpr int kQp = 28;

struct Stream {
    std::vector<std::vector<uint8_t>> packets; // original H.264, one picture each
    std::vector<std::vector<uint8_t>> records; // the same pictures as picture records
};

const Stream& streamFor(int width, int height) {
    static std::map<std::pair<int, int>, Stream> cache;
    const auto [it, added] = cache.try_emplace({width, height});
    Stream& stream = it->second;
    if (!added)
        return stream;
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = kQp;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            stream.packets.push_back(packet);
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet))
                stream.records.push_back(wrapped.record);
        }
    };
    for (int i = 0; i < kPictures; i++)
        add(encoder.encode(talvik_wrap::makeSyntheticPicture(width, height, i, 5)));
    add(encoder.flush());
    return stream;
}

void Talvik(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    void* decoder = talvik_open();
    int width, height, stride;
    unsigned char *y, *u, *v;
    for (auto _ : state) {
        for (const auto& record : stream.records) {
            if (telmor_decodePic(decoder, record.data(), static_cast<int>(record.size()), nullptr,
                                 0, &width, &height, 0, &y, &u, &v, &stride) != 0)
                state.SkipWithError("picture failed");
            benchmark::DoNotOptimize(y);
        }
    }
    talvik_close(decoder);
    state.counters["pictures/s"] = benchmark::Counter(
        double(state.iterations()) * double(stream.records.size()), benchmark::Counter::kIsRate);
}

void Libavcodec(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    decodeWithLibavcodecH264(state, stream.packets);
}

BENCHMARK(Talvik)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(Libavcodec)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
