// Edge sample filters of the deblocking post-filter: one call filters one
// macroblock edge (16 luma or 8 chroma lines) with its four segment strengths.
// The thresholds are H.264's alpha', beta' and tc0 tables with both filter
// offsets 0, so the quantiser index selects them directly.
#include "talvik/src/deblock_tables.h"
#include "talvik/src/kernels.h"

#include <algorithm>
#include <cstdlib>

namespace talvik {

// The first 16 entries are 0, and filterLine leaves a line alone once |p0 - q0| >= alpha, so below
// index 16 even equal samples are left untouched. The index is not checked here, so callers must
// keep it within 0..51.
const uint8_t kDeblockAlpha[52] = {0,  0,  0,  0,   0,   0,   0,   0,   0,   0,   0,   0,   0,
                                   0,  0,  0,  4,   4,   5,   6,   7,   8,   9,   10,  12,  13,
                                   15, 17, 20, 22,  25,  28,  32,  36,  40,  45,  50,  56,  63,
                                   71, 80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};

const uint8_t kDeblockBeta[52] = {
    0, 0, 0, 0, 0, 0, 0, 0, 0,  0,  0,  0,  0,  0,  0,  0,  2,  2,  2,  3,  3,  3,  3,  4,  4,  4,
    6, 6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};

// Columns stand for strengths 1 to 3 and are read as [strength - 1]; at index 40, strength 2 gives
// 5. Strength 4 has no column because its filters use no tc0.
const uint8_t kDeblockTc0[52][3] = {
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 0},  {0, 0, 0},   {0, 0, 0},   {0, 0, 0},
    {0, 0, 0},    {0, 0, 0},    {0, 0, 0},   {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},
    {0, 1, 1},    {0, 1, 1},    {1, 1, 1},   {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},
    {1, 1, 2},    {1, 1, 2},    {1, 1, 2},   {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},
    {2, 3, 4},    {2, 3, 4},    {3, 3, 5},   {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},
    {4, 6, 9},    {5, 7, 10},   {6, 8, 11},  {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18},
    {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

namespace {

// Clamps before narrowing, since a bare cast would wrap 258 to 2.
inline uint8_t clip1(int v) {
    return static_cast<uint8_t>(std::clamp(v, 0, 255));
}

// Filters one line of samples across the edge; pix points at q0 and the p
// samples lie at -across, -2 across, ... Every value is read before any is
// written, so the line is filtered from its unfiltered samples.
template <bool kChroma>
inline void filterLine(uint8_t* pix, ptrdiff_t across, int alpha, int beta, int strength, int tc0) {
    const int p0 = pix[-across], p1 = pix[-2 * across];
    const int q0 = pix[0], q1 = pix[across];
    // The comparisons are strict limits: at index 30 alpha is 25 and beta 8, so a step of 24
    // across the edge may be filtered while 25 is kept as picture detail.
    if (std::abs(p0 - q0) >= alpha || std::abs(p1 - p0) >= beta || std::abs(q1 - q0) >= beta)
        return;
    if (kChroma) {
        if (strength < 4) {
            const int tc = tc0 + 1;
            // With p1 = p0 = 60, q0 = q1 = 70 and tc0 = 1, the raw value is (40 - 10 + 4) >> 3 =
            // 4, limited to tc = 2, so the edge samples become 62 and 68.
            const int delta = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
            pix[-across] = clip1(p0 + delta);
            pix[0] = clip1(q0 - delta);
        } else {
            // The weights add up to 4, so the rounded average stays within 0..255 and needs no
            // clip.
            pix[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
            pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
        }
        // Leaving here keeps chroma to two samples read and one changed on each side of the edge.
        return;
    }
    const int p2 = pix[-3 * across], q2 = pix[2 * across];
    const bool ap = std::abs(p2 - p0) < beta;
    const bool aq = std::abs(q2 - q0) < beta;
    if (strength < 4) {
        // Each flat side (ap, aq) widens the limit by one. With tc0 = 0 and neither side flat, tc
        // is 0 and the line stays as it was.
        const int tc = tc0 + ap + aq;
        const int delta = std::clamp((4 * (q0 - p0) + (p1 - q1) + 4) >> 3, -tc, tc);
        pix[-across] = clip1(p0 + delta);
        pix[0] = clip1(q0 - delta);
        // p1 moves by at most tc0 towards the mean of p2 and the edge average, so it cannot leave
        // 0..255. The formula needs the unfiltered p0 and q0, not the values just stored.
        if (ap)
            pix[-2 * across] = static_cast<uint8_t>(
                p1 + std::clamp((p2 + ((p0 + q0 + 1) >> 1) - 2 * p1) >> 1, -tc0, tc0));
        if (aq)
            pix[across] = static_cast<uint8_t>(
                q1 + std::clamp((q2 + ((p0 + q0 + 1) >> 1) - 2 * q1) >> 1, -tc0, tc0));
        return;
    }
    // At index 30 the limit is (25 >> 2) + 2 = 8, so only steps up to 7 get the long filter, which
    // rewrites three samples on a flat side.
    const bool smallStep = std::abs(p0 - q0) < ((alpha >> 2) + 2);
    if (ap && smallStep) {
        const int p3 = pix[-4 * across];
        pix[-across] = static_cast<uint8_t>((p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3);
        pix[-2 * across] = static_cast<uint8_t>((p2 + p1 + p0 + q0 + 2) >> 2);
        pix[-3 * across] = static_cast<uint8_t>((2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3);
    } else {
        // A side that is not flat, or a larger step, changes only its edge sample. The two sides
        // choose separately.
        pix[-across] = static_cast<uint8_t>((2 * p1 + p0 + q1 + 2) >> 2);
    }
    if (aq && smallStep) {
        const int q3 = pix[3 * across];
        pix[0] = static_cast<uint8_t>((p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3);
        pix[across] = static_cast<uint8_t>((p0 + q0 + q1 + q2 + 2) >> 2);
        pix[2 * across] = static_cast<uint8_t>((2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3);
    } else {
        pix[0] = static_cast<uint8_t>((2 * q1 + q0 + p1 + 2) >> 2);
    }
}

template <bool kChroma>
void filterEdge(uint8_t* pix, ptrdiff_t across, ptrdiff_t along, int index,
                const uint8_t strength[4]) {
    const int alpha = kDeblockAlpha[index];
    const int beta = kDeblockBeta[index];
    // Four segments cover 16 luma lines or 8 chroma lines.
    const int linesPerSegment = kChroma ? 2 : 4;
    for (int k = 0; k < 4; k++) {
        const int bs = strength[k];
        if (bs == 0)
            continue;
        // Strength 4 must not index the table, as bs - 1 would be past the last column; the 0
        // passed instead is never used.
        const int tc0 = bs < 4 ? kDeblockTc0[index][bs - 1] : 0;
        uint8_t* line = pix + k * linesPerSegment * along;
        for (int i = 0; i < linesPerSegment; i++, line += along)
            filterLine<kChroma>(line, across, alpha, beta, bs, tc0);
    }
}

} // namespace

// Samples across a vertical edge are adjacent in memory, so across is 1 and successive lines are a
// stride apart. pix is the first sample right of the edge.
void deblockLumaVertical_c(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t* strength) {
    filterEdge<false>(pix, 1, stride, index, strength);
}

// The steps swap for a horizontal edge: across is the stride, so up to four rows above pix are
// read.
void deblockLumaHorizontal_c(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t* strength) {
    filterEdge<false>(pix, stride, 1, index, strength);
}

void deblockChromaVertical_c(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t* strength) {
    filterEdge<true>(pix, 1, stride, index, strength);
}

void deblockChromaHorizontal_c(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t* strength) {
    filterEdge<true>(pix, stride, 1, index, strength);
}

} // namespace talvik
