// libtalvik on arbitrary record streams: several pictures through one
// decoder, in both output forms, with the output filter switched between
// calls, and the record queries on every payload. A picture that fails must
// leave the decoder usable for the next one, and no call may read or write
// outside the buffers it was given.
#include "fuzz_chunks.h"

#include <talvik.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

// The largest picture the size codes describe: 45 x 36 macroblocks.
constexpr int kMaxWidth = 720;
constexpr int kMaxHeight = 576;
constexpr int kOutStride = kMaxWidth * 2; // packed YUYV
constexpr size_t kMaxPictures = 8;

// Reads every sample of a returned plane so that the sanitizer checks that
// the whole picture lies inside memory the decoder owns.
unsigned sumPlane(const unsigned char* plane, int width, int height, int stride) {
    unsigned sum = 0;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            sum += plane[static_cast<ptrdiff_t>(y) * stride + x];
    return sum;
}

void checkPictureSize(int width, int height) {
    if (width <= 0 || height <= 0 || width > kMaxWidth || height > kMaxHeight)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const auto input = corvexa::fuzz::splitChunks(data, size, kMaxPictures);
    void* decoder = talvik_open();
    if (!decoder)
        return 0;
    static std::vector<unsigned char> out(static_cast<size_t>(kOutStride) * kMaxHeight);
    // Option bits: 0 filter on at the start, 1 flip the filter halfway,
    // 2 and 3 choose the output form per picture (both, planes, packed).
    const bool filterAtStart = input.options & 1;
    telmor_decodeDeblockEnable(decoder, filterAtStart);
    volatile unsigned sink = 0;
    for (size_t i = 0; i < input.chunks.size(); ++i) {
        const auto chunk = input.chunks[i];
        const auto* bytes = chunk.data();
        const int length = static_cast<int>(chunk.size());
        if ((input.options & 2) && i == input.chunks.size() / 2)
            telmor_decodeDeblockEnable(decoder, !filterAtStart);
        const int form = (input.options >> 2) & 3;
        const bool convert = form == 0 ? (i & 1) : form == 1 ? false : true;

        int width = 0, height = 0, lumaStride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        const int failed = telmor_decodePic(decoder, bytes, length, out.data(), kOutStride, &width,
                                            &height, convert, &y, &u, &v, &lumaStride);
        // Success without a picture (motion or value records only) leaves
        // the outputs untouched.
        const bool picture = width != 0 || height != 0;
        if (!failed && picture) {
            checkPictureSize(width, height);
            if (convert) {
                sink = sink + sumPlane(out.data(), width * 2, height, kOutStride);
            } else {
                if (!y || !u || !v || lumaStride < width)
                    std::abort();
                sink = sink + sumPlane(y, width, height, lumaStride);
                sink = sink + sumPlane(u, width / 2, height / 2, lumaStride / 2);
                sink = sink + sumPlane(v, width / 2, height / 2, lumaStride / 2);
            }
        }

        unsigned char frameByte = 0;
        sink = sink + telmor_getFrameByte(bytes, length, &frameByte) + frameByte;
        sink = sink + telmor_isMotionTriggered(bytes, length);
        unsigned short mask = 0, values[2] = {0, 0};
        unsigned char* areas[2] = {nullptr, nullptr};
        sink = sink + telmor_area_get_info(decoder, &mask, values, areas) + mask;
    }
    talvik_close(decoder);
    return 0;
}
