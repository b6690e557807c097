// Intra-picture decoding: libtalvik on the record stream against libavcodec's
// H.264 decoder (one thread) on the original stream of the same pictures.
// Compare the Talvik and Libavcodec lines of one size; both count pictures
// per second.
#include "bench/intra_stream.h"
#include "bench/libavcodec_h264_peer.h"
#include "talvik/include/talvik.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace {

void Talvik(benchmark::State& state) {
    const bench::IntraStream& stream =
        bench::intraStreamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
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
    const bench::IntraStream& stream =
        bench::intraStreamFor(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    decodeWithLibavcodecH264(state, stream.packets);
}

BENCHMARK(Talvik)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);
BENCHMARK(Libavcodec)->Args({352, 288})->Args({720, 576})->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
