// pictureMd5 against a checksum computed here without it: the planes are laid
// out by hand with a stride wider than the row, odd sizes included, and the
// bytes a 4:2:0 picture holds are packed row by row and hashed by the small
// MD5 below (its own answers checked on the standard test strings).
#include "player/engine/picture_md5.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace corvexa {
namespace {

// A plain MD5, written from the algorithm's definition.
std::string md5Hex(const std::vector<uint8_t>& message) {
    static constexpr std::array<uint32_t, 64> kSine = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613,
        0xfd469501, 0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193,
        0xa679438e, 0x49b40821, 0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d,
        0x02441453, 0xd8a1e681, 0xe7d3fbc8, 0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed,
        0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a, 0xfffa3942, 0x8771f681, 0x6d9d6122,
        0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70, 0x289b7ec6, 0xeaa127fa,
        0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665, 0xf4292244,
        0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb,
        0xeb86d391};
    static constexpr std::array<int, 16> kShift = {7, 12, 17, 22, 5, 9,  14, 20,
                                                   4, 11, 16, 23, 6, 10, 15, 21};
    std::vector<uint8_t> padded = message;
    padded.push_back(0x80);
    while (padded.size() % 64 != 56)
        padded.push_back(0);
    const uint64_t bits = uint64_t(message.size()) * 8;
    for (int i = 0; i < 8; i++)
        padded.push_back(static_cast<uint8_t>(bits >> (8 * i)));
    uint32_t state[4] = {0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    for (size_t block = 0; block < padded.size(); block += 64) {
        uint32_t m[16];
        for (int i = 0; i < 16; i++) {
            const uint8_t* p = &padded[block + 4 * i];
            m[i] = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
        }
        uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        for (int i = 0; i < 64; i++) {
            uint32_t f;
            int g;
            if (i < 16) {
                f = (b & c) | (~b & d);
                g = i;
            } else if (i < 32) {
                f = (d & b) | (~d & c);
                g = (5 * i + 1) % 16;
            } else if (i < 48) {
                f = b ^ c ^ d;
                g = (3 * i + 5) % 16;
            } else {
                f = c ^ (b | ~d);
                g = (7 * i) % 16;
            }
            const uint32_t sum = a + f + kSine[i] + m[g];
            const int s = kShift[(i / 16) * 4 + i % 4];
            a = d;
            d = c;
            c = b;
            b = b + ((sum << s) | (sum >> (32 - s)));
        }
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
    }
    std::string hex;
    for (uint32_t word : state)
        for (int i = 0; i < 4; i++) {
            char digits[3];
            std::snprintf(digits, sizeof digits, "%02x", (word >> (8 * i)) & 0xff);
            hex += digits;
        }
    return hex;
}

std::vector<uint8_t> bytesOf(const std::string& text) {
    return {text.begin(), text.end()};
}

TEST(PictureMd5, OwnMd5MatchesTheKnownAnswers) {
    EXPECT_EQ(md5Hex({}), "d41d8cd98f00b204e9800998ecf8427e");
    EXPECT_EQ(md5Hex(bytesOf("abc")), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(md5Hex(bytesOf("12345678901234567890123456789012345678901234567890123456789012345"
                             "678901234567890")),
              "57edf4a22be3c955ac49da2e2107b67a");
}

// One plane of width x height samples in rows of `stride` bytes; the bytes
// past each row's end are filler that must not reach the checksum.
struct Plane {
    std::vector<uint8_t> bytes;
    int stride;
};

Plane layPlane(int width, int height, int stride, uint8_t seed) {
    Plane plane{std::vector<uint8_t>(size_t(stride) * height, 0xEE), stride};
    for (int y = 0; y < height; y++)
        for (int x = 0; x < width; x++)
            plane.bytes[size_t(y) * stride + x] = static_cast<uint8_t>(seed + 7 * x + 31 * y);
    return plane;
}

void appendRows(std::vector<uint8_t>& out, const Plane& plane, int width, int height) {
    for (int y = 0; y < height; y++)
        out.insert(out.end(), plane.bytes.begin() + ptrdiff_t(y) * plane.stride,
                   plane.bytes.begin() + ptrdiff_t(y) * plane.stride + width);
}

// Y rows, then U rows, then V rows without padding; a 4:2:0 chroma plane of
// an odd size covers the last luma column and row with a half-filled sample,
// so it is (width + 1) / 2 by (height + 1) / 2.
TEST(PictureMd5, HashesTheVisibleSamplesOfEachPlane) {
    struct Case {
        int width, height, lumaStride, uStride, vStride;
    };
    const Case cases[] = {
        {16, 8, 16, 8, 8},   // packed rows
        {16, 8, 48, 24, 40}, // every plane padded, each differently
        {7, 5, 12, 9, 4},    // odd width and height
        {1, 1, 1, 1, 1},     // the smallest picture
        {10, 3, 16, 16, 8},  // odd height only
    };
    for (const Case& c : cases) {
        const int chromaWidth = (c.width + 1) / 2, chromaHeight = (c.height + 1) / 2;
        const Plane y = layPlane(c.width, c.height, c.lumaStride, 1);
        const Plane u = layPlane(chromaWidth, chromaHeight, c.uStride, 101);
        const Plane v = layPlane(chromaWidth, chromaHeight, c.vStride, 211);
        std::vector<uint8_t> packed;
        appendRows(packed, y, c.width, c.height);
        appendRows(packed, u, chromaWidth, chromaHeight);
        appendRows(packed, v, chromaWidth, chromaHeight);

        PictureDescriptor picture;
        picture.width = c.width;
        picture.height = c.height;
        picture.y = y.bytes.data();
        picture.u = u.bytes.data();
        picture.v = v.bytes.data();
        picture.yStride = y.stride;
        picture.uStride = u.stride;
        picture.vStride = v.stride;
        EXPECT_EQ(pictureMd5(picture), md5Hex(packed)) << c.width << "x" << c.height;
    }
}

} // namespace
} // namespace corvexa
