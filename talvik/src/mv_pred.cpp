// Motion vector prediction: which neighbours exist, which of them match (are
// inter, so refer to the one reference picture), and the predictor rules.
#include "talvik/src/mv_pred.h"

#include <algorithm>

namespace talvik {
namespace {

// Decoding order of the 4x4 blocks (the standard's luma4x4BlkIdx) by raster
// position: quadrants in order, and inside each quadrant its four blocks.
constexpr int decodingOrder(int x, int y) {
    return 8 * (y / 2) + 4 * (x / 2) + 2 * (y % 2) + (x % 2);
}

enum Neighbour { kA, kB, kC, kD };

// The macroblock record that holds a location outside the current
// macroblock, by which side it lies on.
const MbRecord& outsideRecord(const DecoderContext* d, int lx, int ly) {
    const int column = lx < 0 ? -1 : lx >= 4 ? 1 : 0;
    const int row = ly < 0 ? -1 : 0;
    return d->mbRecords[d->mbIndex + row * d->mbStride + column];
}

bool locationAvailable(const DecoderContext* d, int lx, int ly, int firstBlock) {
    const MbRecord& mb = d->curMb;
    if (lx >= 0 && lx < 4 && ly >= 0 && ly < 4)
        return decodingOrder(lx, ly) < decodingOrder(firstBlock % 4, firstBlock / 4);
    if (lx >= 4 && ly >= 0)
        return false; // right of the macroblock below its top row: not decoded yet
    const bool left = (mb.mbAvail & kAvailLeft) != 0;
    const bool top = (mb.mbAvail & kAvailTop) != 0;
    if (ly >= 0)
        return left;
    if (lx < 0)
        return left && top;
    if (lx >= 4)
        return top && mb.mbX < d->mbWidth - 1;
    return top;
}

bool locationIsInter(const DecoderContext* d, int lx, int ly) {
    if (lx >= 0 && lx < 4 && ly >= 0 && ly < 4)
        return true; // the current macroblock is inter
    return outsideRecord(d, lx, ly).mbKind == kMbInter;
}

MotionVector median(MotionVector a, MotionVector b, MotionVector c) {
    auto mid = [](int p, int q, int r) {
        return static_cast<int16_t>(p + q + r - std::max({p, q, r}) - std::min({p, q, r}));
    };
    return {mid(a.x, b.x, c.x), mid(a.y, b.y, c.y)};
}

bool isZero(MotionVector v) {
    return v.x == 0 && v.y == 0;
}

MotionVector predictWithType(const DecoderContext* d, int firstBlock, int width, int mbType) {
    const int x = firstBlock % 4, y = firstBlock / 4;
    const int location[4][2] = {{x - 1, y}, {x, y - 1}, {x + width, y - 1}, {x - 1, y - 1}};
    MotionVector cached[4];
    for (int n = kA; n <= kD; n++)
        cached[n] = d->mvCache[lumaCacheRow(location[n][1])][lumaCacheColumn(location[n][0])];
    const uint32_t avail = neighbourAvail(d, firstBlock, width);
    MotionVector mv[4];
    bool match[4];
    for (int n = kA; n <= kD; n++) {
        match[n] = (avail >> n & 1) && locationIsInter(d, location[n][0], location[n][1]);
        // Missing and intra neighbours count as (0, 0) whatever the cache holds.
        mv[n] = match[n] ? cached[n] : MotionVector{0, 0};
    }
    if (!(avail & (1u << kC))) {
        mv[kC] = mv[kD];
        match[kC] = match[kD];
    }
    if (mbType == 1) { // 16x8
        if (firstBlock == 0 && match[kB])
            return mv[kB];
        if (firstBlock == 8 && match[kA])
            return mv[kA];
    } else if (mbType == 2) { // 8x16
        if (firstBlock == 0 && match[kA])
            return mv[kA];
        if (firstBlock == 2 && match[kC])
            return mv[kC];
    }
    const int matches = match[kA] + match[kB] + match[kC];
    if (matches == 1)
        return match[kA] ? mv[kA] : match[kB] ? mv[kB] : mv[kC];
    return median(mv[kA], mv[kB], mv[kC]);
}

} // namespace

uint32_t neighbourAvail(const DecoderContext* d, int firstBlock, int width) {
    const int x = firstBlock % 4, y = firstBlock / 4;
    uint32_t bits = 0;
    if (locationAvailable(d, x - 1, y, firstBlock))
        bits |= kAvailLeft;
    if (locationAvailable(d, x, y - 1, firstBlock))
        bits |= kAvailTop;
    if (locationAvailable(d, x + width, y - 1, firstBlock))
        bits |= kAvailTopRight;
    if (locationAvailable(d, x - 1, y - 1, firstBlock))
        bits |= kAvailTopLeft;
    return bits;
}

MotionVector predictMv(const DecoderContext* d, int firstBlock, int width) {
    return predictWithType(d, firstBlock, width, d->curMb.mbType);
}

bool skipVectorIsZero(const DecoderContext* d, int mbIndex, uint32_t mbAvail) {
    if (!(mbAvail & kAvailLeft) || !(mbAvail & kAvailTop))
        return true;
    // A (left of block 0) and B (above it): the left neighbour's raster
    // block 3 and the upper one's block 12.
    const MbRecord& left = d->mbRecords[mbIndex - 1];
    const MbRecord& top = d->mbRecords[mbIndex - d->mbStride];
    return (left.mbKind == kMbInter && isZero(left.mv[3])) ||
           (top.mbKind == kMbInter && isZero(top.mv[12]));
}

MotionVector predictSkipMv(const DecoderContext* d) {
    if (skipVectorIsZero(d, d->mbIndex, d->curMb.mbAvail))
        return {0, 0};
    return predictWithType(d, 0, 4, 0);
}

} // namespace talvik
