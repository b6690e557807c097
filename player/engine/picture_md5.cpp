/*
 * Runs the three planes of a picture through one MD5 state, in a fixed order, and returns the
 * digest as text.
 */
#include "player/engine/picture_md5.h"

#include <cstdio>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

namespace corvexa {

namespace {

void addRows(AVMD5* md5, const uint8_t* plane, int stride, int width, int height) {
    // The offset is computed signed and at pointer width, so a negative stride walks upwards
    // through memory.
    for (int row = 0; row < height; ++row)
        av_md5_update(md5, plane + static_cast<ptrdiff_t>(row) * stride,
                      static_cast<size_t>(width));
}

} // namespace

// Returns an empty string when the MD5 context cannot be allocated.
std::string pictureMd5(const PictureDescriptor& p) {
    AVMD5* md5 = av_md5_alloc();
    if (!md5)
        return {};
    av_md5_init(md5);
    addRows(md5, p.y, p.yStride, p.width, p.height);
    // A 4:2:0 chroma plane of an odd size has a last column or row of its own.
    const int chromaWidth = (p.width + 1) / 2;
    // A 5x3 picture gives 3x2 chroma.
    const int chromaHeight = (p.height + 1) / 2;
    addRows(md5, p.u, p.uStride, chromaWidth, chromaHeight);
    addRows(md5, p.v, p.vStride, chromaWidth, chromaHeight);
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    // Each snprintf ends with a NUL that the next pair overwrites; the last lands in hex[32].
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return std::string(hex, 32);
}

} // namespace corvexa
