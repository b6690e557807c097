// The converter's arithmetic on known colours, its walk over odd and
// upside-down pictures, and the vector version against the reference.
#include "player/video/yuv_to_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <random>
#include <vector>

namespace corvexa {
namespace {

// The expected bytes stand in the order the converters write them, blue first, so output offsets
// 0, 1 and 2 of a pixel match blue, green and red.
struct Colour {
    uint8_t y, u, v;
    uint8_t blue, green, red;
};

// Known colours, worked out by hand from the BT.601 studio-range formulas with
// the fixed-point scale of 8192.
const Colour kColours[] = {
    {16, 128, 128, 0, 0, 0},
    {235, 128, 128, 254, 254, 254},
    {255, 128, 128, 255, 255, 255},
    {126, 128, 128, 128, 128, 128},
    {128, 128, 128, 130, 130, 130},
    {81, 90, 240, 0, 0, 254},
    {145, 54, 34, 0, 255, 0},
    {41, 240, 110, 255, 0, 0},
    // Below black: the negative sums shift towards minus infinity and clamp to 0.
    {0, 128, 128, 0, 0, 0},
};

using Converter = YuvToBgrConverter;

// Vector versions join the list only when the CPU reports their instructions, since running them
// elsewhere would end the process with an illegal instruction. Tests that loop over this list
// therefore cover fewer converters on an older CPU.
std::vector<Converter> convertersToCheck() {
    std::vector<Converter> all{ConvertYuv420ToBgr24_c, ConvertYuv420ToBgr24};
    if (cpuHasAvx512Vbmi())
        all.push_back(ConvertYuv420ToBgr24_avx512);
    if (cpuHasAvx2())
        all.push_back(ConvertYuv420ToBgr24_avx2);
    if (cpuHasSse41())
        all.push_back(ConvertYuv420ToBgr24_sse41);
    return all;
}

TEST(YuvToBgr, KnownColoursInEveryConverter) {
    for (Converter convert : convertersToCheck()) {
        for (const Colour& c : kColours) {
            // 32 x 2 so that the vector path handles a full step, not just the tail.
            const int w = 32, h = 2;
            // Two luma rows share one chroma row, so U and V need just 16 samples for the 32 x 2
            // picture.
            std::vector<uint8_t> y(w * h, c.y), u(w / 2, c.u), v(w / 2, c.v);
            // No expected channel value equals the 0x5a fill, so a byte the converter leaves
            // unwritten fails the comparison.
            std::vector<uint8_t> out(w * h * 3, 0x5a);
            convert(out.data(), w, y.data(), u.data(), v.data(), w, w / 2, w, h);
            for (int p = 0; p < w * h; ++p) {
                // The unary plus promotes the uint8_t samples to int, so a failure prints numbers
                // instead of characters.
                ASSERT_EQ(out[3 * p], c.blue) << "Y " << +c.y << " U " << +c.u << " V " << +c.v;
                ASSERT_EQ(out[3 * p + 1], c.green) << "Y " << +c.y;
                ASSERT_EQ(out[3 * p + 2], c.red) << "Y " << +c.y;
            }
        }
    }
}

// Each entry is the sample minus its offset (16 for luma, 128 for chroma) times the coefficient at
// scale 8192. White shows the effect of the final shift: (235 - 16) * 9535 = 2088165, and dividing
// by 8192 gives 254.9, which drops to the 254 in kColours.
TEST(YuvToBgr, TablesHoldTheScaledCoefficients) {
    const YuvToBgrTables& t = yuvToBgrTables();
    EXPECT_EQ(t.luma[0], -16 * 9535);
    EXPECT_EQ(t.luma[255], 239 * 9535);
    EXPECT_EQ(t.vToRed[0], -128 * 13074);
    EXPECT_EQ(t.vToGreen[255], 127 * 6660);
    // U 128 is neutral chroma and must add nothing, or grays would pick up a tint.
    EXPECT_EQ(t.uToGreen[128], 0);
    EXPECT_EQ(t.uToBlue[1], -127 * 16531);
}

// A picture with distinct samples everywhere, so that any mixed-up row or
// column shows in the output.
struct Picture {
    int width, height, yStride, uvStride;
    std::vector<uint8_t> y, u, v;
};

Picture randomPicture(int width, int height, std::mt19937& rng) {
    // The strides exceed the row widths so that a converter stepping by width instead of stride
    // reads the wrong samples. Chroma sizes round up: width 5 gives a luma stride of 12, and 3
    // chroma samples in a stride of 8.
    Picture p{width, height, width + 7, (width + 1) / 2 + 5, {}, {}, {}};
    std::uniform_int_distribution<int> byte(0, 255);
    p.y.resize(static_cast<size_t>(p.yStride) * height);
    p.u.resize(static_cast<size_t>(p.uvStride) * ((height + 1) / 2));
    p.v.resize(p.u.size());
    for (auto* plane : {&p.y, &p.u, &p.v})
        std::generate(plane->begin(), plane->end(),
                      [&] { return static_cast<uint8_t>(byte(rng)); });
    return p;
}

// A negative height goes to the converter as it is, while the buffer is sized by its absolute
// value. The guard bytes are part of the returned vector, so comparing two whole results also
// compares what lies past the image.
std::vector<uint8_t> convertWith(Converter convert, const Picture& p, int height) {
    // Guard bytes after the image catch writes past dstWidth * 3 * |height|.
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * 3 * std::abs(height) + 64, 0xa5);
    convert(out.data(), p.width, p.y.data(), p.u.data(), p.v.data(), p.yStride, p.uvStride, p.width,
            height);
    return out;
}

TEST(YuvToBgr, NegativeHeightGivesTheRowsInReverseOrder) {
    std::mt19937 rng(7);
    for (Converter convert : convertersToCheck()) {
        // Width 36 is a 32-pixel stretch plus four more pixels, so the flip is checked on leftover
        // columns too; width 4 is a short row by itself.
        for (int width : {4, 36}) {
            const Picture p = randomPicture(width, 2, rng);
            const auto up = convertWith(convert, p, 2);
            const auto down = convertWith(convert, p, -2);
            const size_t row = static_cast<size_t>(width) * 3;
            // Only the two image rows are compared, crosswise: the first row of one result against
            // the second row of the other.
            EXPECT_TRUE(std::equal(up.begin(), up.begin() + row, down.begin() + row));
            EXPECT_TRUE(std::equal(up.begin() + row, up.begin() + 2 * row, down.begin()));
        }
    }
}

TEST(YuvToBgr, OddSizesLeaveTheLastColumnAndRowUnwritten) {
    std::mt19937 rng(11);
    for (Converter convert : convertersToCheck()) {
        const int width = 5, height = 3;
        const Picture p = randomPicture(width, height, rng);
        const auto out = convertWith(convert, p, height);
        const size_t row = static_cast<size_t>(width) * 3;
        for (size_t r = 0; r < 3; ++r) {
            for (size_t col = 0; col < static_cast<size_t>(width); ++col) {
                // Columns 0 to 3 of rows 0 and 1 are the converted part; the rest must still hold
                // the 0xa5 fill from convertWith.
                if (r < 2 && col < 4)
                    continue;
                for (size_t c = 0; c < 3; ++c)
                    EXPECT_EQ(out[r * row + col * 3 + c], 0xa5) << "row " << r << " column " << col;
            }
        }
        // The written 4 x 2 corner equals a 4 x 2 conversion of the same samples.
        std::vector<uint8_t> corner(4 * 2 * 3);
        // The source strides stay those of the 5 x 3 picture, but the destination is 4 pixels
        // wide. Its rows are thus 12 bytes apart, against 15 in out, which is why the loop below
        // uses two different steps.
        ConvertYuv420ToBgr24_c(corner.data(), 4, p.y.data(), p.u.data(), p.v.data(), p.yStride,
                               p.uvStride, 4, 2);
        for (size_t r = 0; r < 2; ++r)
            EXPECT_TRUE(std::equal(corner.begin() + r * 12, corner.begin() + r * 12 + 12,
                                   out.begin() + r * row));
    }
}

TEST(YuvToBgr, NegativeOddHeightReadsTheBottomRows) {
    // Height -3: the output pair comes from luma rows 2 and 1 and chroma row 0.
    const uint8_t y[] = {16, 16, 126, 126, 235, 235};
    const uint8_t u[] = {128}, v[] = {128};
    for (Converter convert : convertersToCheck()) {
        // Twelve bytes hold the converted pair of rows, and the last six are a third row that must
        // stay unwritten.
        uint8_t out[2 * 2 * 3 + 3 * 2];
        std::fill(std::begin(out), std::end(out), 0x11);
        convert(out, 2, y, u, v, 2, 1, 2, -3);
        // Neutral chroma makes the three channels equal, so checking blue is enough: luma 235 from
        // row 2 comes out first as 254, then 126 from row 1 as 128.
        for (int p = 0; p < 2; ++p) {
            EXPECT_EQ(out[3 * p], 254);
            EXPECT_EQ(out[6 + 3 * p], 128);
        }
        EXPECT_EQ(out[12], 0x11);
    }
}

TEST(YuvToBgr, VectorConvertersMatchTheReference) {
    struct Vector {
        const char* name;
        Converter convert;
        bool available;
    };
    const Vector vectors[] = {{"avx-512", ConvertYuv420ToBgr24_avx512, cpuHasAvx512Vbmi()},
                              {"avx2", ConvertYuv420ToBgr24_avx2, cpuHasAvx2()},
                              {"sse4.1", ConvertYuv420ToBgr24_sse41, cpuHasSse41()}};
    const unsigned seed = 20261215;
    // The generator runs on from picture to picture, and skipped converters draw nothing from it.
    // Repeating a failure by its seed therefore also needs the same available converters and the
    // same order of sizes.
    std::mt19937 rng(seed);
    // Widths just below, at and above 32 and 64 move the boundary between full vector steps and
    // leftover pixels; odd widths and heights add the unwritten edge.
    const int sizes[][2] = {{2, 2},   {8, 2},     {16, 2},    {30, 4},    {31, 5},    {32, 32},
                            {33, 7},  {48, 6},    {63, 9},    {64, 64},   {100, 10},  {176, 144},
                            {318, 3}, {320, 192}, {352, 288}, {641, 353}, {1280, 720}};
    for (const Vector& vector : vectors) {
        if (!vector.available)
            continue;
        for (const auto& size : sizes) {
            const Picture p = randomPicture(size[0], size[1], rng);
            for (int sign : {1, -1}) {
                const auto reference = convertWith(ConvertYuv420ToBgr24_c, p, sign * p.height);
                const auto result = convertWith(vector.convert, p, sign * p.height);
                // Whole buffers are compared, so untouched edge bytes and guard bytes must agree
                // as well as the pixels.
                ASSERT_EQ(reference, result) << vector.name << " seed " << seed << " size "
                                             << p.width << " x " << sign * p.height;
            }
        }
    }
}

// Every (Y, U, V) triple once: the 512 x 512 picture's 2 x 2 block in row
// pair V and column pair U holds four luma values, and 64 pictures step
// those four through all 256. The vector converters split the sums into
// parts and carries, so no combination may be left to chance.
TEST(YuvToBgr, VectorConvertersMatchTheReferenceForEverySample) {
    // The reference is left out because it supplies the expected result. With no vector
    // instructions available the list is empty and nothing is compared.
    std::vector<std::pair<const char*, Converter>> vectors;
    for (Converter convert : convertersToCheck())
        if (convert != ConvertYuv420ToBgr24_c && convert != ConvertYuv420ToBgr24)
            vectors.emplace_back(convert == ConvertYuv420ToBgr24_avx512 ? "avx-512"
                                 : convert == ConvertYuv420ToBgr24_avx2 ? "avx2"
                                                                        : "sse4.1",
                                 convert);
    // The strides equal the row widths here, so the plain row * width + column indexing below is
    // valid.
    Picture p{512, 512, 512, 256, {}, {}, {}};
    p.y.resize(512 * 512);
    p.u.resize(256 * 256);
    p.v.resize(256 * 256);
    for (int row = 0; row < 256; ++row)
        for (int column = 0; column < 256; ++column) {
            // U follows the column and V the row, which gives all 65536 chroma pairs in one
            // picture; these planes stay unchanged while luma steps.
            p.u[row * 256 + column] = static_cast<uint8_t>(column);
            p.v[row * 256 + column] = static_cast<uint8_t>(row);
        }
    // Step 10, for example, puts luma 40 and 41 above 42 and 43 in each block, and step 63 ends at
    // 255. In total 64 * 512 * 512 pixels equal 256 * 256 * 256 triples.
    for (int step = 0; step < 64; ++step) {
        for (int row = 0; row < 512; ++row)
            for (int column = 0; column < 512; ++column)
                p.y[row * 512 + column] =
                    static_cast<uint8_t>(4 * step + 2 * (row % 2) + column % 2);
        const auto reference = convertWith(ConvertYuv420ToBgr24_c, p, p.height);
        for (const auto& [name, convert] : vectors)
            ASSERT_EQ(reference, convertWith(convert, p, p.height)) << name << " step " << step;
    }
}

// The expected choice is worked out from the same CPU checks, widest instructions first, falling
// back to the plain C version. Installation has to come before the installed pointer is read.
TEST(YuvToBgr, InstalledConverterIsTheFastestAvailable) {
    InstallYuvToBgrConverter();
    const YuvToBgrConverter expected = cpuHasAvx512Vbmi() ? ConvertYuv420ToBgr24_avx512
                                       : cpuHasAvx2()     ? ConvertYuv420ToBgr24_avx2
                                       : cpuHasSse41()    ? ConvertYuv420ToBgr24_sse41
                                                          : ConvertYuv420ToBgr24_c;
    EXPECT_EQ(installedYuvToBgrConverter(), expected);
}

} // namespace
} // namespace corvexa
