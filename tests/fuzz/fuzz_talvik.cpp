// libtalvik on arbitrary record streams: several pictures through one
// decoder, in both output forms, with the output filter switched between
// calls, and the record queries on every payload. A picture that fails must
// leave the decoder usable for the next one: after each failure a known good
// key picture of the decoder's size is decoded and must come out exactly as
// from a fresh decoder. No call may read or write outside the buffers it was
// given.
#include "tests/fuzz/fuzz_chunks.h"

#include "talvik/include/talvik.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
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

// Bits written most significant first, with Exp-Golomb codes.
struct Bits {
    std::vector<uint8_t> bytes;
    int used = 8;
    void put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) {
            if (used == 8) {
                bytes.push_back(0);
                used = 0;
            }
            bytes.back() |= static_cast<uint8_t>(((value >> i) & 1) << (7 - used++));
        }
    }
    void ue(uint32_t value) {
        const uint32_t code = value + 1;
        int length = 0;
        while ((code >> length) > 1)
            ++length;
        put(0, length);
        put(code, length + 1);
    }
};

// A key picture record for a size code: every macroblock Intra_16x16 with DC
// prediction and one luma DC coefficient of +1 or -1 at scan position 0, 1 or
// 2, so the picture has a pattern that any stale state would disturb.
std::vector<uint8_t> keyPicture(uint8_t sizeCode, int macroblocks) {
    Bits slice;
    slice.ue(0); // first macroblock
    slice.ue(2); // I slice
    slice.ue(0); // parameter set
    slice.put(0, 4);
    slice.put(1, 1); // qp delta 0
    for (int mb = 0; mb < macroblocks; ++mb) {
        slice.ue(3);               // Intra_16x16, DC prediction, no coded AC or chroma
        slice.ue(0);               // chroma DC prediction
        slice.put(1, 1);           // qp delta 0
        slice.put(1, 2);           // one coefficient, a trailing one (nC 0)
        slice.put(mb % 3 == 0, 1); // its sign
        static const uint32_t kZerosBefore[3][2] = {{1, 1}, {3, 3}, {2, 3}};
        const auto& zeros = kZerosBefore[(mb / 2) % 3];
        slice.put(zeros[0], static_cast<int>(zeros[1]));
    }
    slice.put(1, 1); // stop bit
    std::vector<uint8_t> payload{sizeCode};
    payload.insert(payload.end(), slice.bytes.begin(), slice.bytes.end());
    std::vector<uint8_t> record{0x31};
    for (int i = 0; i < 3; ++i)
        record.push_back(static_cast<uint8_t>(payload.size() >> (8 * i)));
    record.insert(record.end(), payload.begin(), payload.end());
    return record;
}

struct KnownGood {
    std::vector<uint8_t> record;
    std::vector<uint8_t> planes[2]; // Y, U, V packed, filter off and on
};

std::vector<uint8_t> packedPlanes(const unsigned char* y, const unsigned char* u,
                                  const unsigned char* v, int stride, int width, int height) {
    std::vector<uint8_t> out;
    for (int row = 0; row < height; ++row)
        out.insert(out.end(), y + static_cast<ptrdiff_t>(row) * stride,
                   y + static_cast<ptrdiff_t>(row) * stride + width);
    for (const unsigned char* plane : {u, v})
        for (int row = 0; row < height / 2; ++row)
            out.insert(out.end(), plane + static_cast<ptrdiff_t>(row) * (stride / 2),
                       plane + static_cast<ptrdiff_t>(row) * (stride / 2) + width / 2);
    return out;
}

// The key picture of each size, made once and decoded by fresh decoders.
const KnownGood& knownGood(uint8_t sizeCode) {
    static std::map<uint8_t, KnownGood> cache;
    auto found = cache.find(sizeCode);
    if (found != cache.end())
        return found->second;
    static const int kColumns[8] = {45, 44, 40, 22, 22, 11, 10, 0};
    static const int kRows[8] = {36, 30, 18, 15, 9, 8, 0, 0};
    KnownGood good;
    good.record = keyPicture(sizeCode, kColumns[(sizeCode >> 3) & 7] * kRows[sizeCode & 7]);
    for (int filter = 0; filter < 2; ++filter) {
        void* fresh = talvik_open();
        telmor_decodeDeblockEnable(fresh, filter);
        int width = 0, height = 0, stride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        if (telmor_decodePic(fresh, good.record.data(), static_cast<int>(good.record.size()),
                             nullptr, 0, &width, &height, 0, &y, &u, &v, &stride) != 0 ||
            width == 0)
            std::abort(); // the known good picture itself must decode
        good.planes[filter] = packedPlanes(y, u, v, stride, width, height);
        talvik_close(fresh);
    }
    return cache.emplace(sizeCode, std::move(good)).first->second;
}

// After a failed picture: the known good picture of the decoder's size
// decodes exactly as from a fresh decoder. The size is the one every size
// code but the decoder's is skipped for; before the first size, the first
// code fixes it.
void checkStillUsable(void* decoder, bool filter) {
    static const uint8_t kSizeCodes[] = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x10, 0x11,
        0x12, 0x13, 0x14, 0x15, 0x18, 0x19, 0x1A, 0x1B, 0x1C, 0x1D, 0x20, 0x21, 0x22, 0x23,
        0x24, 0x25, 0x28, 0x29, 0x2A, 0x2B, 0x2C, 0x2D, 0x30, 0x31, 0x32, 0x33, 0x34, 0x35};
    for (uint8_t code : kSizeCodes) {
        const KnownGood& good = knownGood(code);
        int width = 0, height = 0, stride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        if (telmor_decodePic(decoder, good.record.data(), static_cast<int>(good.record.size()),
                             nullptr, 0, &width, &height, 0, &y, &u, &v, &stride) != 0)
            std::abort();
        if (width == 0)
            continue; // another size: skipped
        if (packedPlanes(y, u, v, stride, width, height) != good.planes[filter])
            std::abort();
        return;
    }
    std::abort(); // no size was taken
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
    bool filter = filterAtStart;
    telmor_decodeDeblockEnable(decoder, filterAtStart);
    volatile unsigned sink = 0;
    for (size_t i = 0; i < input.chunks.size(); ++i) {
        const auto chunk = input.chunks[i];
        const auto* bytes = chunk.data();
        const int length = static_cast<int>(chunk.size());
        if ((input.options & 2) && i == input.chunks.size() / 2) {
            filter = !filterAtStart;
            telmor_decodeDeblockEnable(decoder, filter);
        }
        const int form = (input.options >> 2) & 3;
        const bool convert = form == 0 ? (i & 1) : form == 1 ? false : true;

        int width = 0, height = 0, lumaStride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        const int failed = telmor_decodePic(decoder, bytes, length, out.data(), kOutStride, &width,
                                            &height, convert, &y, &u, &v, &lumaStride);
        if (failed)
            checkStillUsable(decoder, filter);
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
