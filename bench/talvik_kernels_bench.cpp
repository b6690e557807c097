// Each vector kernel of libtalvik's table against its portable reference, in
// the same run: compare the *_c and *_simd lines of one kernel.
#include "talvik/src/kernels.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <vector>

namespace {

using namespace talvik;

// Filled once, on the first call, into a table of its own, so the reference kernels stay available
// beside the global kernelTable that vector() hands out.
const KernelTable& reference() {
    static const KernelTable table = [] {
        KernelTable t;
        fillReferenceKernels(t);
        return t;
    }();
    return table;
}

// The initialisation runs before the global table is handed out, so it does not matter which
// benchmark comes first; every caller gets here before its timed loop, which keeps the setup out
// of the measurement.
const KernelTable& vector() {
    initKernelTable();
    return kernelTable;
}

// The benchmark's first argument picks the side: 0 gives the reference kernels, anything else the
// vector ones.
const KernelTable& tableOf(const benchmark::State& state) {
    return state.range(0) ? vector() : reference();
}

// The length is also the seed, so the reference and vector runs of a kernel work on identical
// bytes. Two buffers of equal length would have equal contents too; callers wanting a second,
// different one ask for one byte more.
std::vector<uint8_t> randomBytes(size_t n) {
    std::mt19937 rng(n);
    std::vector<uint8_t> v(n);
    for (uint8_t& b : v)
        b = static_cast<uint8_t>(rng());
    return v;
}

constexpr int kStride = 64;

void Average16x16(benchmark::State& state) {
    const AverageFn f = tableOf(state).averageFor(kAverage16x16);
    // The extra byte gives b another seed than a, and leaves 17 whole rows behind the pointer when
    // b is read from its second byte.
    const auto a = randomBytes(kStride * 17), b = randomBytes(kStride * 17 + 1);
    std::vector<uint8_t> dst(16 * 16);
    for (auto _ : state) {
        f(a.data(), b.data() + 1, kStride, kStride, dst.data(), 16);
        benchmark::DoNotOptimize(dst.data());
    }
}

void Average4x4(benchmark::State& state) {
    const AverageFn f = tableOf(state).averageFor(kAverage4x4);
    const auto a = randomBytes(kStride * 5), b = randomBytes(kStride * 5 + 1);
    std::vector<uint8_t> dst(16 * 4);
    for (auto _ : state) {
        f(a.data(), b.data() + 1, kStride, kStride, dst.data(), 16);
        benchmark::DoNotOptimize(dst.data());
    }
}

void CopyRows16x16(benchmark::State& state) {
    const CopyRowsFn f = tableOf(state).copyRows;
    const auto src = randomBytes(kStride * 17);
    std::vector<uint8_t> dst(16 * 16);
    for (auto _ : state) {
        // Starting 3 bytes in takes the source off the buffer's own alignment; the last byte of
        // the block is at 3 + 15 * 64 + 15 = 978, inside the 1088 allocated.
        f(src.data() + 3, 16, 16, kStride, dst.data(), 16);
        benchmark::DoNotOptimize(dst.data());
    }
}

// One 64 x 64 area of a half-sample plane, tile by tile as the plane builder walks it.
void HalfPelArea(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    const auto src = randomBytes(kStride * 66);
    std::vector<uint8_t> dst(kStride * 66);
    for (auto _ : state) {
        // Eight rows of seven tiles, with two kernels each, make 112 calls an iteration. The last
        // tile of a row ends at x = 55 and the last row at y = 63, so 8 columns and 2 rows of the
        // buffer remain beyond them. Both kernels get the same destination tile, since only their
        // cost matters here.
        for (int y = 0; y < 64; y += 8) {
            for (int x = 0; x < 56; x += 8) {
                t.halfPelHorizontal(dst.data() + y * kStride + x, src.data() + y * kStride + x,
                                    kStride, 0);
                t.halfPelVertical(dst.data() + y * kStride + x, src.data() + y * kStride + x,
                                  kStride, 0);
            }
        }
        benchmark::DoNotOptimize(dst.data());
    }
}

// A macroblock's luma residual: 16 inverse transforms and one add.
void TransformAndAdd16x16(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    alignas(16) int16_t coefficients[256];
    alignas(16) int16_t work[256];
    std::mt19937 rng(7);
    // The remainder is made signed before the subtraction, as an unsigned 50 - 100 would wrap;
    // values run from -100 to 100.
    for (int16_t& c : coefficients)
        c = static_cast<int16_t>(static_cast<int>(rng() % 201) - 100);
    const auto pred = randomBytes(256);
    std::vector<uint8_t> dst(kStride * 16);
    for (auto _ : state) {
        // The transform works in place, so each iteration needs fresh coefficients; without the
        // copy the second one would transform the first one's residual. Both sides pay for the
        // copy.
        std::copy(std::begin(coefficients), std::end(coefficients), work);
        for (int b = 0; b < 16; b++)
            t.inverseTransform(work + 16 * b);
        t.addResidual(work, 4, 4, pred.data(), dst.data(), kStride);
        benchmark::DoNotOptimize(dst.data());
    }
}

// Sixteen intra 4x4 blocks' residuals, each added to its own prediction as
// the blocks are reconstructed one by one: the whole-block slot, and the
// same work through the dequantisation, transform and add slots in turn.
struct IntraBlocks {
    alignas(16) int16_t levels[16][16];
    std::vector<uint8_t> pred = randomBytes(16 * 16);
    std::vector<uint8_t> dst = std::vector<uint8_t>(kStride * 16);
    // About one level in three is drawn from -10 to 10 and the rest are zero. The fixed seed gives
    // the same blocks to all benchmarks that use this struct, which makes their times comparable.
    IntraBlocks() {
        std::mt19937 rng(11);
        for (auto& block : levels)
            for (int16_t& l : block)
                l = static_cast<int16_t>(rng() % 3 == 0 ? static_cast<int>(rng() % 21) - 10 : 0);
    }
    // Blocks are numbered row by row, four to a row: k = 6 is row 1, column 2, at offset 4 * 1 *
    // 64 + 4 * 2 = 264.
    uint8_t* dstOf(int k) { return dst.data() + 4 * (k >> 2) * kStride + 4 * (k & 3); }
};

void ResidualBlock4x4(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    IntraBlocks blocks;
    for (auto _ : state) {
        // The levels go in directly, without the working copy that DequantTransformAdd4x4 needs;
        // the 28 has to be the same in both for their lines to compare.
        for (int k = 0; k < 16; k++)
            t.residualBlock4x4(blocks.levels[k], 28, blocks.pred.data() + 16 * k, blocks.dstOf(k),
                               kStride);
        benchmark::DoNotOptimize(blocks.dst.data());
    }
}

void DequantTransformAdd4x4(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    IntraBlocks blocks;
    for (auto _ : state) {
        for (int k = 0; k < 16; k++) {
            alignas(16) int16_t work[16];
            // Dequantisation and transform both overwrite their argument, so they get a copy and
            // the shared levels stay intact for the next iteration.
            std::copy(std::begin(blocks.levels[k]), std::end(blocks.levels[k]), work);
            t.dequant4x4(work, 28);
            t.inverseTransform(work);
            t.addResidual(work, 1, 1, blocks.pred.data() + 16 * k, blocks.dstOf(k), kStride);
        }
        benchmark::DoNotOptimize(blocks.dst.data());
    }
}

// A chroma plane's four AC blocks with the DC values of their 2x2 transform,
// added to the 8x8 prediction: the slot that places the DC in a register,
// and the same work through the dequantisation slot, a store of the DC and
// the transform slot, whose load waits for that store.
void AcBlocksWithDc(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    IntraBlocks blocks;
    const int16_t dc[4] = {-40, 7, 90, -3};
    for (auto _ : state) {
        alignas(16) int16_t residual[4][16];
        for (int k = 0; k < 4; k++)
            t.acBlockWithDc(blocks.levels[k], dc[k], 28, residual[k]);
        // The four residual blocks lie one after another in memory, so a pointer to the first
        // serves for the whole 2 x 2 group.
        t.addResidual(residual[0], 2, 2, blocks.pred.data(), blocks.dst.data(), kStride);
        benchmark::DoNotOptimize(blocks.dst.data());
    }
}

void DequantDcTransform4x4(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    IntraBlocks blocks;
    const int16_t dc[4] = {-40, 7, 90, -3};
    for (auto _ : state) {
        alignas(16) int16_t residual[4][16];
        for (int k = 0; k < 4; k++) {
            std::copy(std::begin(blocks.levels[k]), std::end(blocks.levels[k]), residual[k]);
            t.dequant4x4(residual[k], 28);
            // The DC has to go in after the dequantisation, which would otherwise scale it, and
            // before the transform, which spreads it over the block.
            residual[k][0] = dc[k];
            t.inverseTransform(residual[k]);
        }
        t.addResidual(residual[0], 2, 2, blocks.pred.data(), blocks.dst.data(), kStride);
        benchmark::DoNotOptimize(blocks.dst.data());
    }
}

void PackYuyv352x288(benchmark::State& state) {
    const PackYuyvFn f = tableOf(state).packYuyv;
    const int w = 352, h = 288, stride = w + 32;
    // Chroma rows are 192 bytes apart and there are 144 of them, 27648 bytes a plane; v's extra
    // byte only makes its contents differ from u's.
    const auto y = randomBytes(stride * h), u = randomBytes(stride / 2 * h / 2),
               v = randomBytes(stride / 2 * h / 2 + 1);
    std::vector<uint8_t> out(2 * w * h);
    for (auto _ : state) {
        f(out.data(), 2 * w, y.data(), u.data(), v.data(), stride, stride / 2, w, h);
        benchmark::DoNotOptimize(out.data());
    }
}

// Luma edges of a smooth area with a step, so that the filter does its work.
void DeblockLumaEdges(benchmark::State& state) {
    const KernelTable& t = tableOf(state);
    std::vector<uint8_t> area(kStride * 32);
    std::mt19937 rng(3);
    for (int y = 0; y < 32; y++) {
        for (int x = 0; x < kStride; x++)
            area[y * kStride + x] =
                static_cast<uint8_t>(100 + (x >= 16 ? 6 : 0) + (y >= 16 ? 6 : 0) + rng() % 3);
    }
    const uint8_t strength[4] = {2, 3, 4, 1};
    auto work = area;
    for (auto _ : state) {
        // Filtering smooths the steps away, so the area is restored each time; otherwise later
        // iterations would time edges already filtered. The sizes match, so the assignment reuses
        // work's storage.
        work = area;
        // Each call points at the first sample past its step: column 16 for the vertical edge, row
        // 16 for the horizontal one.
        t.deblockLumaVertical(work.data() + 8 * kStride + 16, kStride, 36, strength);
        t.deblockLumaHorizontal(work.data() + 16 * kStride + 8, kStride, 36, strength);
        benchmark::DoNotOptimize(work.data());
    }
}

// Registers two runs of a kernel, shown as simd:0 and simd:1, whose argument tableOf() reads.
void referenceAndVector(benchmark::internal::Benchmark* b) {
    b->ArgName("simd")->Arg(0)->Arg(1);
}

BENCHMARK(Average16x16)->Apply(referenceAndVector);
BENCHMARK(Average4x4)->Apply(referenceAndVector);
BENCHMARK(CopyRows16x16)->Apply(referenceAndVector);
BENCHMARK(HalfPelArea)->Apply(referenceAndVector);
BENCHMARK(TransformAndAdd16x16)->Apply(referenceAndVector);
BENCHMARK(ResidualBlock4x4)->Apply(referenceAndVector);
BENCHMARK(DequantTransformAdd4x4)->Apply(referenceAndVector);
BENCHMARK(AcBlocksWithDc)->Apply(referenceAndVector);
BENCHMARK(DequantDcTransform4x4)->Apply(referenceAndVector);
BENCHMARK(PackYuyv352x288)->Apply(referenceAndVector);
BENCHMARK(DeblockLumaEdges)->Apply(referenceAndVector);

} // namespace

BENCHMARK_MAIN();
