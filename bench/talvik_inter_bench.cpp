// Decoding of predicted pictures: libtalvik on the record stream against
// libavcodec's H.264 decoder (one thread) on the original stream, a key
// picture every 12, QP 26, a still scene with two textured squares gliding
// across it. Compare the lines of one pair at one size:
// - Talvik and Libavcodec time the whole stream, key pictures included
//   (pictures per second over all of them; "pictures" the stream length,
//   "key" its key pictures, forced ones included). The key pictures take most
//   of that time, so these lines mostly measure intra decoding.
// - TalvikP and LibavcodecP decode the same whole stream (the P pictures need
//   their references) but time only the P pictures: a steady clock read
//   around each P picture's decoding call (telmor_decodePic; libavcodec's
//   avcodec_send_packet and avcodec_receive_frame, which with one thread
//   decode the packet's own picture then and there: the picture's pts and type
//   are checked against its packet's), summed as the iteration's manual time.
//   libavcodec's packet copy is made before the clock starts. "P pictures/s"
//   is P pictures per second of that time, "P" their number per stream.
// "failed" must be 0 (libtalvik pictures that failed; a libavcodec picture
// that did not come from its own packet stops the benchmark with an error).
#include "tools/talvik-wrap/record_stream_encoder.h"

#include "bench/libavcodec_h264_peer.h"
#include "talvik/include/talvik.h"

#include <benchmark/benchmark.h>

#include <chrono>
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
    std::vector<bool> key;                     // by picture: a key picture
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
        it->second.key.push_back(encoded.wrapped.sliceType != 0);
        keys += encoded.wrapped.sliceType != 0;
        it->second.packets.push_back(std::move(encoded.annexB));
        it->second.records.push_back(std::move(encoded.wrapped.record));
    }
    it->second.keyPictures = keys;
    return it->second;
}

// A libtalvik decoder handing out its planes (no conversion).
class TalvikDecoder {
public:
    TalvikDecoder() : m_handle(talvik_open()) {}
    ~TalvikDecoder() { talvik_close(m_handle); }
    TalvikDecoder(const TalvikDecoder&) = delete;
    TalvikDecoder& operator=(const TalvikDecoder&) = delete;

    // 1 when the picture failed, else 0.
    int decode(const std::vector<uint8_t>& record) {
        const int failed =
            telmor_decodePic(m_handle, record.data(), static_cast<int>(record.size()), nullptr, 0,
                             &m_width, &m_height, 0, &m_y, &m_u, &m_v, &m_stride);
        benchmark::DoNotOptimize(m_y);
        return failed;
    }

private:
    void* m_handle;
    int m_width = 0, m_height = 0, m_stride = 0;
    unsigned char *m_y = nullptr, *m_u = nullptr, *m_v = nullptr;
};

void Talvik(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TalvikDecoder decoder;
    int failed = 0;
    for (auto _ : state) {
        failed = 0;
        for (const auto& record : stream.records)
            failed += decoder.decode(record);
    }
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

using Clock = std::chrono::steady_clock;

double secondsBetween(Clock::time_point start, Clock::time_point end) {
    return std::chrono::duration<double>(end - start).count();
}

void setPCounters(benchmark::State& state, const Stream& stream, double seconds) {
    const int pPictures = static_cast<int>(stream.records.size()) - stream.keyPictures;
    state.counters["P pictures/s"] = double(state.iterations()) * pPictures / seconds;
    state.counters["P"] = pPictures;
}

void TalvikP(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    TalvikDecoder decoder;
    int failed = 0;
    double total = 0;
    for (auto _ : state) {
        failed = 0;
        double seconds = 0;
        for (size_t i = 0; i < stream.records.size(); i++) {
            const Clock::time_point start = Clock::now();
            failed += decoder.decode(stream.records[i]);
            const Clock::time_point end = Clock::now();
            if (!stream.key[i])
                seconds += secondsBetween(start, end);
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    setPCounters(state, stream, total);
    state.counters["failed"] = failed;
}

void LibavcodecP(benchmark::State& state) {
    const Stream& stream =
        streamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    LibavcodecH264Decoder decoder;
    double total = 0;
    for (auto _ : state) {
        double seconds = 0;
        for (size_t i = 0; i < stream.packets.size(); i++) {
            decoder.prepare(stream.packets[i], static_cast<int64_t>(i));
            const Clock::time_point start = Clock::now();
            const bool own = decoder.decodePrepared();
            const Clock::time_point end = Clock::now();
            decoder.release();
            const AVPictureType expected = stream.key[i] ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_P;
            if (!own || decoder.frame().pict_type != expected) {
                state.SkipWithError("a picture did not come from its own packet");
                return;
            }
            if (!stream.key[i])
                seconds += secondsBetween(start, end);
        }
        state.SetIterationTime(seconds);
        total += seconds;
    }
    setPCounters(state, stream, total);
}

BENCHMARK(Talvik)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(Libavcodec)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(TalvikP)
    ->Args({352, 288})
    ->Args({720, 576})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK(LibavcodecP)
    ->Args({352, 288})
    ->Args({720, 576})
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
