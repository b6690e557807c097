// The YUYV packer: byte order, shared chroma rows and untouched row tails.
#include "talvik/src/kernels.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvik {
namespace {

// Packs random luma and chroma planes with kernelTable.packYuyv and compares each output byte with
// one picked directly from the source planes. The table must be initialised before the call. The
// output starts out filled with 0xA5, so the bytes between the packed pixels and the end of a row
// show any overrun.
TEST(PackYuyv, InterleavesEachPixelPairWithItsChromaRow) {
    initKernelTable();
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    struct Size {
        int width, height, outStride;
    };
    // A packed row takes 2 * width bytes: stride 352 leaves no tail at width 176, 400 leaves 48
    // bytes and 33 leaves a single byte at width 16.
    for (Size s : {Size{176, 144, 352}, Size{176, 144, 400}, Size{16, 2, 33}, Size{48, 6, 96}}) {
        // Source rows are longer than the picture is wide, so a packer that steps by width instead
        // of stride reads the wrong row.
        const int lumaStride = s.width + 32, chromaStride = lumaStride / 2;
        std::vector<uint8_t> y(lumaStride * s.height), u(chromaStride * s.height / 2),
            v(chromaStride * s.height / 2);
        for (auto* plane : {&y, &u, &v}) {
            for (uint8_t& b : *plane)
                b = static_cast<uint8_t>(rng());
        }
        std::vector<uint8_t> out(static_cast<size_t>(s.outStride) * s.height, 0xA5);
        kernelTable.packYuyv(out.data(), s.outStride, y.data(), u.data(), v.data(), lumaStride,
                             chromaStride, s.width, s.height);
        for (int row = 0; row < s.height; row++) {
            const uint8_t* line = out.data() + row * s.outStride;
            for (int x = 0; x < s.outStride; x++) {
                int expected = 0xA5; // beyond 2 x width the caller's bytes stay
                if (x < 2 * s.width) {
                    // Four bytes carry two pixels. Byte 6 belongs to pair 1 and has remainder 2,
                    // so it is luma column 3.
                    const int pair = x / 4;
                    switch (x % 4) {
                    case 0:
                        expected = y[row * lumaStride + 2 * pair];
                        break;
                    case 1:
                        expected = u[(row / 2) * chromaStride + pair];
                        break;
                    case 2:
                        expected = y[row * lumaStride + 2 * pair + 1];
                        break;
                    case 3:
                        expected = v[(row / 2) * chromaStride + pair];
                        break;
                    }
                }
                ASSERT_EQ(line[x], expected)
                    << s.width << "x" << s.height << " stride " << s.outStride << " row " << row
                    << " byte " << x << " seed " << seed;
            }
        }
        EXPECT_EQ(out[1], out[s.outStride + 1]); // rows 0 and 1 share chroma row 0
    }
}

} // namespace
} // namespace talvik
