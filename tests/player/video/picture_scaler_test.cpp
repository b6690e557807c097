// The window's scaler: the 2 x 2 halving kernel (its SSE2 version against the
// plain reference on random input) and libswscale's scaled conversion after it.
#include "player/video/picture_scaler.h"

#include <gtest/gtest.h>

#include <random>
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
TEST(HalvePlane, Sse2MatchesTheReference) {
    std::mt19937 random(20261215);
    struct Case {
        int width, height, padding;
    };
    // Under one vector, exactly one and two, odd sizes (an edge column or
    // row), and camera sizes with the player's own and padded strides.
    for (const Case c : {Case{1, 1, 0}, Case{2, 2, 0}, Case{31, 5, 3}, Case{32, 2, 0},
                         Case{33, 3, 7}, Case{64, 7, 0}, Case{95, 9, 1}, Case{640, 360, 0},
                         Case{1280, 720, 64}, Case{1921, 1081, 5}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " +" << c.padding);
        const Plane src(c.width, c.height, c.padding, random);
        const int w = (c.width + 1) / 2, h = (c.height + 1) / 2, stride = w + 3;
        std::vector<uint8_t> expected(static_cast<size_t>(stride) * h, 0xaa);
        std::vector<uint8_t> got(expected.size(), 0xaa);
        HalvePlane_c(expected.data(), stride, w, h, src.bytes.data(), src.stride, c.width,
                     c.height);
        HalvePlane_sse2(got.data(), stride, w, h, src.bytes.data(), src.stride, c.width, c.height);
        ASSERT_EQ(got, expected);
    }
}
#endif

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

} // namespace
} // namespace corvexa
