// Decoding of predicted pictures: libtalvik on the record stream against
// libavcodec's H.264 decoder (one thread) on the original stream, a key
// picture every 12, QP 26, a still scene with two textured squares gliding
// across it. Compare the Talvik and Libavcodec lines of one size (pictures per
// second; "pictures" the stream length, "key" its key pictures, forced ones
// included); "failed" must be 0.
#include "tools/talvik-wrap/record_stream_encoder.h"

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

constexpr int kPictures = 96;
constexpr int kKeyInterval = 12;
constexpr int kQp = 26;

struct Stream {
    std::vector<std::vector<uint8_t>> packets; // original H.264, one picture each
    std::vector<std::vector<uint8_t>> records; // the same pictures as picture records
    int keyPictures = 0;
};

// P pictures that libx264 codes with macroblock types the stream subset
// refuses become key pictures (the record stream encoder re-encodes them),
// so both decoders see the same whole sequence.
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
    talvik_wrap::RecordStreamEncoder encoder(settings);
    const talvik_wrap::Motion motion[2] = {{1, 0}, {0, -1}};
    int keys = 0;
    for (int i = 0; i < kPictures; i++) {
        talvik_wrap::EncodedPicture encoded =
            encoder.encode(talvik_wrap::makeMovingSquaresPicture(width, height, i, motion));
        keys += encoded.wrapped.sliceType != 0;
        it->second.packets.push_back(std::move(encoded.annexB));
        it->second.records.push_back(std::move(encoded.wrapped.record));
    }
    it->second.keyPictures = keys;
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
    state.counters["key"] = stream.keyPictures;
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
