// The window's scaler: the 2 x 2 halving kernel and the bilinear row kernel
// (each vector version against its plain reference on random input), the
// taps, and whole pictures scaled and converted.
#include "player/video/picture_scaler.h"

#include "player/video/yuv_to_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <random>
#include <utility>
#include <vector>

namespace corvexa {
namespace {

struct Plane {
    int width, height, stride;
    std::vector<uint8_t> bytes;
    Plane(int w, int h, int padding, std::mt19937& random)
        : width(w), height(h), stride(w + padding), bytes(static_cast<size_t>(stride) * h) {
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(random());
    }
};

TEST(HalvePlane, ReferenceMeansEachBlockAndRepeatsTheEdges) {
    // 3 x 3: the right column and the bottom row stand in for their missing neighbours.
    const uint8_t src[] = {0, 4, 9, 8, 1, 20, 100, 201, 255};
    uint8_t dst[4] = {};
    HalvePlane_c(dst, 2, 2, 2, src, 3, 3, 3);
    EXPECT_EQ(dst[0], (0 + 4 + 8 + 1 + 2) / 4);
    EXPECT_EQ(dst[1], (9 + 9 + 20 + 20 + 2) / 4);
    EXPECT_EQ(dst[2], (100 + 201 + 100 + 201 + 2) / 4);
    EXPECT_EQ(dst[3], 255);
}

#if defined(__SSE2__)
TEST(HalvePlane, VectorVersionsMatchTheReference) {
    using Halve = void (*)(uint8_t*, int, int, int, const uint8_t*, int, int, int);
    std::vector<std::pair<const char*, Halve>> versions = {{"SSE2", HalvePlane_sse2}};
    if (cpuHasAvx2())
        versions.emplace_back("AVX2", HalvePlane_avx2);
    std::mt19937 random(20261215);
    struct Case {
        int width, height, padding;
    };
    // Under one vector, exactly one and two, odd sizes (an edge column or
    // row), and camera sizes with the player's own and padded strides.
    for (const auto& [name, halve] : versions)
        for (const Case c :
             {Case{1, 1, 0}, Case{2, 2, 0}, Case{31, 5, 3}, Case{32, 2, 0}, Case{33, 3, 7},
              Case{64, 7, 0}, Case{95, 9, 1}, Case{127, 4, 2}, Case{128, 3, 0}, Case{130, 2, 1},
              Case{640, 360, 0}, Case{1280, 720, 64}, Case{1921, 1081, 5}}) {
            SCOPED_TRACE(testing::Message()
                         << name << " " << c.width << "x" << c.height << " +" << c.padding);
            const Plane src(c.width, c.height, c.padding, random);
            const int w = (c.width + 1) / 2, h = (c.height + 1) / 2, stride = w + 3;
            std::vector<uint8_t> expected(static_cast<size_t>(stride) * h, 0xaa);
            std::vector<uint8_t> got(expected.size(), 0xaa);
            HalvePlane_c(expected.data(), stride, w, h, src.bytes.data(), src.stride, c.width,
                         c.height);
            halve(got.data(), stride, w, h, src.bytes.data(), src.stride, c.width, c.height);
            ASSERT_EQ(got, expected);
        }
}
#endif

TEST(BilinearTaps, AlignsPixelCentresAndHoldsTheEdges) {
    struct Case {
        int src, dst;
        std::vector<int32_t> index, fraction; // fraction in 128ths
    };
    // Same size: each sample as it is. Twice the size: quarter steps, the
    // outer halves held at the edge samples. Shrinking 5 to 2: centres at
    // 0.75 and 3.25. One sample: always it.
    for (const Case& c :
         {Case{4, 4, {0, 1, 2, 3}, {0, 0, 0, 0}}, Case{2, 4, {0, 0, 0, 1}, {0, 32, 96, 0}},
          Case{5, 2, {0, 3}, {96, 32}}, Case{1, 3, {0, 0, 0}, {0, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << c.src << " -> " << c.dst);
        std::vector<int32_t> index, weights;
        BilinearTaps(c.src, c.dst, index, weights);
        ASSERT_EQ(index, c.index);
        for (size_t i = 0; i < weights.size(); ++i) {
            EXPECT_EQ(weights[i] >> 16, c.fraction[i]) << i;
            EXPECT_EQ(weights[i] & 0xffff, 128 - c.fraction[i]) << i;
        }
    }
}

// Random rows with the scaler's own taps: shrinking by less than two (the
// usual case, every group through the shuffles), by more than two (groups too
// wide for one load), enlarging, and widths below, at and past one step.
TEST(ScaleColumns, Sse41MatchesTheReference) {
    if (!cpuHasSse41())
        GTEST_SKIP() << "no SSE4.1";
    std::mt19937 random(20261217);
    for (const auto& [src, dst] :
         {std::pair{640, 409}, std::pair{320, 409}, std::pair{1280, 401}, std::pair{17, 9},
          std::pair{16, 15}, std::pair{352, 700}, std::pair{5, 3}, std::pair{1, 8},
          std::pair{959, 958}, std::pair{100, 33}}) {
        SCOPED_TRACE(testing::Message() << src << " -> " << dst);
        std::vector<uint8_t> row(static_cast<size_t>(src));
        for (uint8_t& b : row)
            b = static_cast<uint8_t>(random());
        ColumnTaps taps;
        taps.build(src, dst);
        // One sample of guard past the row: neither may write there.
        std::vector<uint16_t> expected(static_cast<size_t>(dst) + 1, 0xaaaa);
        std::vector<uint16_t> got(expected.size(), 0xaaaa);
        ScaleColumns_c(expected.data(), row.data(), taps);
        ScaleColumns_sse41(got.data(), row.data(), taps);
        ASSERT_EQ(got, expected);
        EXPECT_EQ(expected.back(), 0xaaaa);
    }
}

// Random rows scaled across (up to the largest sum, 255 * 128, and often at
// either end, so the colours clamp too) and random row weights, at widths
// below, at and past one vector.
TEST(BlendToBgra, Avx2MatchesTheReference) {
    if (!cpuHasAvx2())
        GTEST_SKIP() << "no AVX2";
    std::mt19937 random(20261216);
    for (const int width : {1, 7, 8, 9, 31, 409, 1001}) {
        SCOPED_TRACE(testing::Message() << "width " << width);
        std::array<std::vector<uint16_t>, 6> rows;
        for (auto& row : rows) {
            row.resize(static_cast<size_t>(width));
            for (uint16_t& s : row)
                s = static_cast<uint16_t>(random() % 4 == 0 ? (random() % 2) * 255 * 128
                                                            : random() % (255 * 128 + 1));
        }
        const auto weights = [&random] {
            const int32_t f = static_cast<int32_t>(random() % 128);
            return (128 - f) | (f << 16);
        };
        for (int turn = 0; turn < 4; ++turn) {
            const int32_t lw = weights(), cw = weights();
            // One pixel of guard past the row: neither may write there.
            std::vector<uint8_t> expected(static_cast<size_t>(width + 1) * 4, 0xaa);
            std::vector<uint8_t> got(expected.size(), 0xaa);
            BlendToBgra_c(expected.data(), width, rows[0].data(), rows[1].data(), lw,
                          rows[2].data(), rows[3].data(), rows[4].data(), rows[5].data(), cw);
            BlendToBgra_avx2(got.data(), width, rows[0].data(), rows[1].data(), lw, rows[2].data(),
                             rows[3].data(), rows[4].data(), rows[5].data(), cw);
            ASSERT_EQ(got, expected);
            EXPECT_EQ(expected[static_cast<size_t>(width) * 4], 0xaa);
        }
    }
}

PicturePlanes planesOf(std::vector<uint8_t>& y, std::vector<uint8_t>& u, std::vector<uint8_t>& v,
                       int width, int height) {
    PicturePlanes planes;
    planes.y = y.data();
    planes.u = u.data();
    planes.v = v.data();
    planes.yStride = width;
    planes.uvStride = (width + 1) / 2;
    planes.width = width;
    planes.height = height;
    return planes;
}

// A flat picture keeps exactly the colour the converter gives it, whether it
// is halved, shrunk, enlarged or both, and every target pixel is written.
TEST(PictureScaler, FlatPictureKeepsTheConvertersColour) {
    struct Colour {
        uint8_t y, u, v;
    };
    struct Size {
        int srcWidth, srcHeight, dstWidth, dstHeight;
    };
    for (const Colour colour : {Colour{81, 90, 240}, Colour{16, 128, 128}, Colour{235, 16, 16},
                                Colour{128, 255, 0}, Colour{200, 60, 180}}) {
        // The converter's pixel for that colour, from a 2 x 2 picture.
        std::array<uint8_t, 2 * 2 * 3> reference{};
        ConvertYuv420ToBgr24_c(
            reference.data(), 2,
            std::array<uint8_t, 4>{colour.y, colour.y, colour.y, colour.y}.data(), &colour.u,
            &colour.v, 2, 1, 2, 2);
        for (const Size size :
             {Size{1280, 720, 409, 230}, Size{1920, 1080, 400, 225}, Size{352, 288, 701, 573},
              Size{1281, 719, 1000, 1000}, Size{7, 5, 3, 9}, Size{1, 1, 5, 4}}) {
            SCOPED_TRACE(testing::Message()
                         << int(colour.y) << "," << int(colour.u) << "," << int(colour.v) << " "
                         << size.srcWidth << "x" << size.srcHeight << " -> " << size.dstWidth << "x"
                         << size.dstHeight);
            const int chroma = ((size.srcWidth + 1) / 2) * ((size.srcHeight + 1) / 2);
            std::vector<uint8_t> y(size_t(size.srcWidth) * size.srcHeight, colour.y);
            std::vector<uint8_t> u(size_t(chroma), colour.u), v(size_t(chroma), colour.v);
            const size_t stride = size_t(size.dstWidth) * 4 + 4;
            std::vector<uint8_t> out(stride * size_t(size.dstHeight), 0x5a);
            PictureScaler scaler;
            ASSERT_TRUE(scaler.scale(planesOf(y, u, v, size.srcWidth, size.srcHeight), out.data(),
                                     stride, size.dstWidth, size.dstHeight));
            for (int row = 0; row < size.dstHeight; ++row)
                for (int x = 0; x < size.dstWidth; ++x) {
                    const uint8_t* p = out.data() + size_t(row) * stride + size_t(x) * 4;
                    ASSERT_TRUE(p[0] == reference[0] && p[1] == reference[1] &&
                                p[2] == reference[2] && p[3] == 255)
                        << "at " << x << "," << row << ": " << int(p[0]) << " " << int(p[1]) << " "
                        << int(p[2]) << " " << int(p[3]);
                }
        }
    }
}

// A luma ramp across the picture (0 to 255 over 1024 columns) scaled to 100
// columns: each target pixel shows the ramp's value at its own centre, left
// to right, give or take the rounding of the halving and the interpolation.
TEST(PictureScaler, RampLandsWhereEachPixelsCentreIs) {
    const int width = 1024, height = 64, dstWidth = 100, dstHeight = 6;
    std::vector<uint8_t> y(size_t(width) * height), u(size_t(width / 2) * (height / 2), 128),
        v(u.size(), 128);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[size_t(row) * width + size_t(x)] = static_cast<uint8_t>(x / 4);
    std::vector<uint8_t> out(size_t(dstWidth) * 4 * dstHeight);
    PictureScaler scaler;
    ASSERT_TRUE(scaler.scale(planesOf(y, u, v, width, height), out.data(), size_t(dstWidth) * 4,
                             dstWidth, dstHeight));
    const YuvToBgrTables& t = yuvToBgrTables();
    for (int x = 0; x < dstWidth; ++x) {
        // The mean of the source columns around the centre, as the converter shows it.
        const double centre = (x + 0.5) * width / dstWidth;
        const int luma = static_cast<int>(centre / 4.0 - 0.125 + 0.5);
        const int expected = std::clamp(t.luma[luma] >> 13, 0, 255);
        const int green = out[size_t(3 * dstWidth + x) * 4 + 1];
        EXPECT_NEAR(green, expected, 2) << "column " << x;
    }
}

// A picture of one colour in three regions (left black, right white, a red
// band at the bottom) scaled with and without halving first: the regions land
// where they belong, in the converter's colours give or take rounding.
TEST(PictureScaler, ScalesAndConvertsWithOrWithoutHalving) {
    const int width = 1280, height = 720;
    std::vector<uint8_t> y(static_cast<size_t>(width) * height), u(y.size() / 4), v(y.size() / 4);
    for (int row = 0; row < height; ++row)
        for (int x = 0; x < width; ++x)
            y[static_cast<size_t>(row) * width + x] = x < width / 2 ? 16 : 235;
    std::fill(u.begin(), u.end(), 128);
    std::fill(v.begin(), v.end(), 128);
    // The bottom quarter: pure red (BT.601 studio range: Y 81, U 90, V 240).
    for (int row = height * 3 / 4; row < height; ++row) {
        std::fill_n(y.begin() + row * width, width, 81);
        std::fill_n(u.begin() + (row / 2) * (width / 2), width / 2, 90);
        std::fill_n(v.begin() + (row / 2) * (width / 2), width / 2, 240);
    }
    PicturePlanes planes;
    planes.y = y.data();
    planes.u = u.data();
    planes.v = v.data();
    planes.yStride = width;
    planes.uvStride = width / 2;
    planes.width = width;
    planes.height = height;

    PictureScaler scaler;
    for (const auto& [w, h] : {std::pair{1000, 600}, std::pair{640, 360}, std::pair{317, 178}}) {
        SCOPED_TRACE(testing::Message() << w << "x" << h);
        const size_t stride = static_cast<size_t>(w) * 4 + 8;
        std::vector<uint8_t> out(stride * h, 0);
        ASSERT_TRUE(scaler.scale(planes, out.data(), stride, w, h));
        const auto pixel = [&](int x, int row) { return out.data() + row * stride + x * 4; };
        const auto near = [](const uint8_t* p, int b, int g, int r) {
            return std::abs(p[0] - b) <= 3 && std::abs(p[1] - g) <= 3 && std::abs(p[2] - r) <= 3 &&
                   p[3] == 255;
        };
        EXPECT_TRUE(near(pixel(w / 8, h / 4), 0, 0, 0));
        EXPECT_TRUE(near(pixel(w * 7 / 8, h / 4), 255, 255, 255));
        EXPECT_TRUE(near(pixel(w / 2, h * 7 / 8), 0, 0, 255))
            << int(pixel(w / 2, h * 7 / 8)[0]) << " " << int(pixel(w / 2, h * 7 / 8)[1]) << " "
            << int(pixel(w / 2, h * 7 / 8)[2]);
    }
    uint8_t untouched[4] = {1, 2, 3, 4};
    EXPECT_FALSE(scaler.scale(PicturePlanes{}, untouched, 4, 1, 1));
    EXPECT_FALSE(scaler.scale(planes, untouched, 4, 0, 1));
    EXPECT_EQ(untouched[0], 1);
}

// Random pictures of even and odd sizes scaled with no, one and two halvings
// give exactly what the plain reference steps give with every halving done
// over whole planes first: the scaler halves the last time row by row.
TEST(PictureScaler, MatchesTheReferenceStepsOverWholeHalvedPlanes) {
    struct Case {
        int width, height, dstWidth, dstHeight;
    };
    const Case cases[] = {
        {1280, 720, 409, 230}, {1920, 1080, 409, 230}, {1281, 721, 320, 180}, {999, 555, 400, 250},
        {640, 360, 600, 300},  {37, 23, 9, 5},         {35, 7, 8, 1},
    };
    std::mt19937 random(20261218);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.width << "x" << c.height << " to " << c.dstWidth << "x" << c.dstHeight);
        const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
        const Plane y(c.width, c.height, 5, random);
        const Plane u(chromaWidth, chromaHeight, 3, random);
        const Plane v(chromaWidth, chromaHeight, 3, random);

        // The reference: whole planes halved while the picture is at least
        // twice the target, then each target row from the plain kernels.
        struct Planes {
            int width, height;
            std::vector<uint8_t> y, u, v;
        } from{c.width, c.height, {}, {}, {}};
        const auto copy = [](const Plane& p) {
            std::vector<uint8_t> packed;
            for (int row = 0; row < p.height; ++row)
                packed.insert(packed.end(), p.bytes.begin() + row * p.stride,
                              p.bytes.begin() + row * p.stride + p.width);
            return packed;
        };
        from.y = copy(y);
        from.u = copy(u);
        from.v = copy(v);
        while (from.width >= 2 * c.dstWidth && from.height >= 2 * c.dstHeight) {
            const int w = (from.width + 1) / 2, h = (from.height + 1) / 2;
            const int cw = (w + 1) / 2, ch = (h + 1) / 2;
            const int fromCw = (from.width + 1) / 2, fromCh = (from.height + 1) / 2;
            Planes half{w, h, std::vector<uint8_t>(size_t(w) * h),
                        std::vector<uint8_t>(size_t(cw) * ch),
                        std::vector<uint8_t>(size_t(cw) * ch)};
            HalvePlane_c(half.y.data(), w, w, h, from.y.data(), from.width, from.width,
                         from.height);
            HalvePlane_c(half.u.data(), cw, cw, ch, from.u.data(), fromCw, fromCw, fromCh);
            HalvePlane_c(half.v.data(), cw, cw, ch, from.v.data(), fromCw, fromCw, fromCh);
            from = std::move(half);
        }
        const int cw = (from.width + 1) / 2, ch = (from.height + 1) / 2;
        ColumnTaps lumaColumns, chromaColumns;
        lumaColumns.build(from.width, c.dstWidth);
        chromaColumns.build(cw, c.dstWidth);
        std::vector<int32_t> lumaRows, lumaWeights, chromaRows, chromaWeights;
        BilinearTaps(from.height, c.dstHeight, lumaRows, lumaWeights);
        BilinearTaps(ch, c.dstHeight, chromaRows, chromaWeights);
        const auto across = [](const std::vector<uint8_t>& plane, int width, int row,
                               const ColumnTaps& taps) {
            std::vector<uint16_t> out(size_t(taps.dstWidth));
            ScaleColumns_c(out.data(), plane.data() + size_t(row) * width, taps);
            return out;
        };
        const size_t stride = size_t(c.dstWidth) * 4 + 12;
        std::vector<uint8_t> expected(stride * c.dstHeight, 0);
        for (int r = 0; r < c.dstHeight; ++r) {
            const int ly = lumaRows[size_t(r)], ly1 = std::min(ly + 1, from.height - 1);
            const int cy = chromaRows[size_t(r)], cy1 = std::min(cy + 1, ch - 1);
            BlendToBgra_c(expected.data() + r * stride, c.dstWidth,
                          across(from.y, from.width, ly, lumaColumns).data(),
                          across(from.y, from.width, ly1, lumaColumns).data(),
                          lumaWeights[size_t(r)], across(from.u, cw, cy, chromaColumns).data(),
                          across(from.u, cw, cy1, chromaColumns).data(),
                          across(from.v, cw, cy, chromaColumns).data(),
                          across(from.v, cw, cy1, chromaColumns).data(), chromaWeights[size_t(r)]);
        }

        PicturePlanes planes;
        planes.y = y.bytes.data();
        planes.u = u.bytes.data();
        planes.v = v.bytes.data();
        planes.yStride = y.stride;
        planes.uvStride = u.stride;
        planes.width = c.width;
        planes.height = c.height;
        // Twice with one scaler: the second picture reuses the first's taps and rows.
        PictureScaler scaler;
        for (int turn = 0; turn < 2; ++turn) {
            std::vector<uint8_t> out(stride * c.dstHeight, 0);
            ASSERT_TRUE(scaler.scale(planes, out.data(), stride, c.dstWidth, c.dstHeight));
            EXPECT_EQ(out, expected) << "turn " << turn;
        }
    }
}

} // namespace
} // namespace corvexa
