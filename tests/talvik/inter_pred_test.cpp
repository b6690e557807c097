// Inter prediction of whole macroblocks: every quarter-sample position, the
// vector clamp, the partition shapes and the whole-sample chroma copy,
// against a direct reference written from the standard's sample positions
// (G, a..s of H.264 8.4.2.2.1) with the cheap two-tap half samples.
#include "talvik/src/kernels.h"
#include "talvik/src/motion_comp.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <random>
#include <utility>
#include <vector>

namespace talvik {
namespace {

constexpr int kMbs = 3; // a 48 x 48 picture; the macroblock under test is the middle one
constexpr int kWidth = 16 * kMbs;
constexpr int kLumaBorder = 16, kChromaBorder = 8;
constexpr int kLumaStride = kWidth + 2 * kLumaBorder;
constexpr int kChromaStride = kLumaStride / 2;

// A reference picture with its half-sample planes, built here from their
// definitions: H between horizontal neighbours, V between vertical ones, HV
// from H vertically.
struct Reference {
    std::vector<uint8_t> f, h, v, hv, u, cr;
    DecoderContext d{};

    // The planes are exactly the padded size, so that a read beyond the
    // border is a read beyond the allocation. The last column of H and the
    // last row of V and HV are never read and stay 0.
    explicit Reference(std::mt19937& rng) {
        const size_t size = size_t(kLumaStride) * (kWidth + 2 * kLumaBorder);
        for (auto* plane : {&f, &h, &v, &hv})
            plane->assign(size, 0);
        for (uint8_t& s : f)
            s = static_cast<uint8_t>(rng());
        for (size_t i = 0; i < size; i++) {
            if (i % kLumaStride != kLumaStride - 1)
                h[i] = static_cast<uint8_t>((f[i] + f[i + 1] + 1) >> 1);
            if (i + kLumaStride < size)
                v[i] = static_cast<uint8_t>((f[i] + f[i + kLumaStride] + 1) >> 1);
        }
        for (size_t i = 0; i + kLumaStride < size; i++)
            hv[i] = static_cast<uint8_t>((h[i] + h[i + kLumaStride] + 1) >> 1);
        const size_t chromaSize = size_t(kChromaStride) * (kWidth / 2 + 2 * kChromaBorder);
        u.resize(chromaSize);
        cr.resize(chromaSize);
        for (uint8_t& s : u)
            s = static_cast<uint8_t>(rng());
        for (uint8_t& s : cr)
            s = static_cast<uint8_t>(rng());
        const size_t lumaOrigin = size_t(kLumaBorder) * kLumaStride + kLumaBorder;
        const size_t chromaOrigin = size_t(kChromaBorder) * kChromaStride + kChromaBorder;
        d.refPlanes = {f.data() + lumaOrigin, u.data() + chromaOrigin, cr.data() + chromaOrigin};
        d.halfPelH = h.data() + lumaOrigin;
        d.halfPelV = v.data() + lumaOrigin;
        d.halfPelHV = hv.data() + lumaOrigin;
        d.lumaStride = kLumaStride;
        d.chromaStride = kChromaStride;
        d.picWidth = d.picHeight = kWidth;
        d.mbWidth = d.mbHeight = kMbs;
        placeAt(1, 1);
    }

    void placeAt(int mbX, int mbY) {
        d.curMb.mbX = static_cast<int16_t>(mbX);
        d.curMb.mbY = static_cast<int16_t>(mbY);
    }

    // Sample planes at picture coordinates (negative inside the border).
    int F(int x, int y) const { return f[(y + kLumaBorder) * kLumaStride + x + kLumaBorder]; }
    int H(int x, int y) const { return h[(y + kLumaBorder) * kLumaStride + x + kLumaBorder]; }
    int V(int x, int y) const { return v[(y + kLumaBorder) * kLumaStride + x + kLumaBorder]; }
    int HV(int x, int y) const { return hv[(y + kLumaBorder) * kLumaStride + x + kLumaBorder]; }
};

int average(int a, int b) {
    return (a + b + 1) >> 1;
}

// The luma prediction sample at (x, y) for vector (mvx, mvy), after the
// clamp, in the standard's letters: G the full sample, b/h/j the half
// samples right, below and diagonal, m the vertical half sample one column
// right, s the horizontal one a row down.
int lumaSample(const Reference& r, int x, int y, int mvx, int mvy) {
    mvx = std::clamp(mvx, -64, 63);
    mvy = std::clamp(mvy, -64, 63);
    const int gx = x + (mvx >> 2), gy = y + (mvy >> 2);
    const int G = r.F(gx, gy), right = r.F(gx + 1, gy), below = r.F(gx, gy + 1);
    const int b = r.H(gx, gy), h = r.V(gx, gy), j = r.HV(gx, gy);
    const int m = r.V(gx + 1, gy), s = r.H(gx, gy + 1);
    switch ((mvx & 3) + 4 * (mvy & 3)) {
    case 0:
        return G;
    case 1:
        return average(G, b); // a
    case 2:
        return b;
    case 3:
        return average(right, b); // c
    case 4:
        return average(G, h); // d
    case 5:
        return average(b, h); // e
    case 6:
        return average(b, j); // f
    case 7:
        return average(b, m); // g
    case 8:
        return h;
    case 9:
        return average(h, j); // i
    case 10:
        return j;
    case 11:
        return average(j, m); // k
    case 12:
        return average(below, h); // n
    case 13:
        return average(h, s); // p
    case 14:
        return average(j, s); // q
    default:
        return average(m, s); // r
    }
}

// Predicts the macroblock and checks every luma and chroma sample against
// the reference, each with the vector stored in its own 4x4 block.
void expectPrediction(const Reference& r, const char* what) {
    uint8_t luma[256];
    std::fill(std::begin(luma), std::end(luma), 0xA5);
    predictInterLuma(&r.d, luma);
    uint8_t u[64], v[64];
    std::fill(std::begin(u), std::end(u), 0xA5);
    std::fill(std::begin(v), std::end(v), 0xA5);
    predictInterChroma(&r.d, u, v);
    const MbRecord& mb = r.d.curMb;
    for (int y = 0; y < 16; y++) {
        for (int x = 0; x < 16; x++) {
            const MotionVector mv = mb.mv[4 * (y / 4) + x / 4];
            const int px = 16 * mb.mbX + x, py = 16 * mb.mbY + y;
            ASSERT_EQ(luma[16 * y + x], lumaSample(r, px, py, mv.x, mv.y))
                << what << " at (" << x << ", " << y << ") mv " << mv.x << "," << mv.y;
        }
    }
    for (int y = 0; y < 8; y++) {
        for (int x = 0; x < 8; x++) {
            const MotionVector mv = mb.mv[4 * (y / 2) + x / 2];
            const int cx = std::clamp<int>(mv.x, -64, 63), cy = std::clamp<int>(mv.y, -64, 63);
            const int sx = 8 * mb.mbX + x + (cx >> 3) + kChromaBorder;
            const int sy = 8 * mb.mbY + y + (cy >> 3) + kChromaBorder;
            ASSERT_EQ(u[8 * y + x], r.u[sy * kChromaStride + sx]) << what << " U " << x << "," << y;
            ASSERT_EQ(v[8 * y + x], r.cr[sy * kChromaStride + sx])
                << what << " V " << x << "," << y;
        }
    }
}

void setVectors(MbRecord& mb, std::initializer_list<std::pair<int, MotionVector>> blocks, int width,
                int height) {
    // Each partition's vector, spread over its blocks as the parser stores it.
    for (const auto& [first, mv] : blocks) {
        for (int by = 0; by < height / 4; by++) {
            for (int bx = 0; bx < width / 4; bx++)
                mb.mv[first + 4 * by + bx] = mv;
        }
    }
}

TEST(InterPrediction, EveryQuarterSamplePositionAndTheClamp) {
    initKernelTable();
    std::mt19937 rng(std::random_device{}());
    Reference r(rng);
    r.d.curMb.mbType = 0;
    // Every fraction pair at several whole offsets, then vectors beyond the clamp.
    std::vector<MotionVector> vectors;
    for (int fy = 0; fy < 4; fy++) {
        for (int fx = 0; fx < 4; fx++) {
            for (int whole : {-16, -3, 0, 7, 15})
                vectors.push_back(
                    {static_cast<int16_t>(4 * whole + fx), static_cast<int16_t>(-4 * whole + fy)});
        }
    }
    for (MotionVector mv : {MotionVector{100, -100}, MotionVector{-1, -1}, MotionVector{-64, 63},
                            MotionVector{32767, -32768}, MotionVector{-65, 64}})
        vectors.push_back(mv);
    for (MotionVector mv : vectors) {
        setVectors(r.d.curMb, {{0, mv}}, 16, 16);
        expectPrediction(r, "16x16");
    }
    // At every macroblock of the picture the extreme vectors stay inside the
    // padded planes (the planes end exactly there).
    for (int mbY = 0; mbY < kMbs; mbY++) {
        for (int mbX = 0; mbX < kMbs; mbX++) {
            r.placeAt(mbX, mbY);
            for (MotionVector mv :
                 {MotionVector{-64, -64}, MotionVector{63, 63}, MotionVector{-64, 63},
                  MotionVector{63, -64}, MotionVector{999, 999}, MotionVector{-999, -999}}) {
                setVectors(r.d.curMb, {{0, mv}}, 16, 16);
                expectPrediction(r, "corner");
            }
        }
    }
}

TEST(InterPrediction, ClampedVectorsPredictLikeTheirClampedValues) {
    initKernelTable();
    std::mt19937 rng(std::random_device{}());
    Reference r(rng);
    r.d.curMb.mbType = 0;
    uint8_t beyond[256], clamped[256];
    setVectors(r.d.curMb, {{0, {100, -100}}}, 16, 16);
    predictInterLuma(&r.d, beyond);
    setVectors(r.d.curMb, {{0, {63, -64}}}, 16, 16);
    predictInterLuma(&r.d, clamped);
    EXPECT_TRUE(std::equal(std::begin(beyond), std::end(beyond), clamped));
}

TEST(InterPrediction, EveryPartitionShapeTakesItsOwnVector) {
    initKernelTable();
    std::mt19937 rng(std::random_device{}());
    Reference r(rng);
    auto randomMv = [&] {
        return MotionVector{static_cast<int16_t>(static_cast<int>(rng() % 129) - 64),
                            static_cast<int16_t>(static_cast<int>(rng() % 129) - 64)};
    };
    for (int trial = 0; trial < 40; trial++) {
        MbRecord& mb = r.d.curMb;
        std::fill(std::begin(mb.subShape), std::end(mb.subShape), 0xFF);
        mb.mbType = static_cast<uint8_t>(trial % 5);
        switch (mb.mbType) {
        case 0:
            setVectors(mb, {{0, randomMv()}}, 16, 16);
            break;
        case 1:
            setVectors(mb, {{0, randomMv()}, {8, randomMv()}}, 16, 8);
            break;
        case 2:
            setVectors(mb, {{0, randomMv()}, {2, randomMv()}}, 8, 16);
            break;
        default:
            for (int first : {0, 2, 8, 10}) {
                const uint8_t shapes[4] = {kSubShape8x8, kSubShape8x4, kSubShape4x8, kSubShape4x4};
                const uint8_t shape = shapes[rng() % 4];
                mb.subShape[first] = shape;
                if (shape == kSubShape8x8)
                    setVectors(mb, {{first, randomMv()}}, 8, 8);
                else if (shape == kSubShape8x4)
                    setVectors(mb, {{first, randomMv()}, {first + 4, randomMv()}}, 8, 4);
                else if (shape == kSubShape4x8)
                    setVectors(mb, {{first, randomMv()}, {first + 1, randomMv()}}, 4, 8);
                else
                    setVectors(mb,
                               {{first, randomMv()},
                                {first + 1, randomMv()},
                                {first + 4, randomMv()},
                                {first + 5, randomMv()}},
                               4, 4);
            }
        }
        expectPrediction(r, "partitions");
    }
}

TEST(InterPrediction, ChromaDropsTheFraction) {
    initKernelTable();
    std::mt19937 rng(std::random_device{}());
    Reference r(rng);
    r.d.curMb.mbType = 0;
    struct Case {
        int16_t mvx;
        int offset;
    };
    for (Case c : {Case{7, 0}, Case{8, 1}, Case{-1, -1}, Case{-8, -1}, Case{-9, -2}}) {
        setVectors(r.d.curMb, {{0, {c.mvx, 0}}}, 16, 16);
        uint8_t u[64], v[64];
        predictInterChroma(&r.d, u, v);
        const int sx = 8 + c.offset + kChromaBorder, sy = 8 + kChromaBorder;
        EXPECT_EQ(u[0], r.u[sy * kChromaStride + sx]) << "mv " << c.mvx;
        EXPECT_EQ(u[63], r.u[(sy + 7) * kChromaStride + sx + 7]) << "mv " << c.mvx;
    }
}

TEST(InterPrediction, UnknownSubShapeLeavesItsQuadrantUnwritten) {
    initKernelTable();
    std::mt19937 rng(1);
    Reference r(rng);
    MbRecord& mb = r.d.curMb;
    mb.mbType = 3;
    std::fill(std::begin(mb.subShape), std::end(mb.subShape), kSubShape8x8);
    mb.subShape[10] = 0xFF; // quadrant 3
    uint8_t luma[256];
    std::fill(std::begin(luma), std::end(luma), 0xA5);
    predictInterLuma(&r.d, luma);
    for (int y = 8; y < 16; y++) {
        for (int x = 8; x < 16; x++)
            ASSERT_EQ(luma[16 * y + x], 0xA5);
    }
}

} // namespace
} // namespace talvik
