// The deblocking filter of one line of samples as H.264 8.7.2.3 and 8.7.2.4
// state it (filter offsets 0, chromaStyleFilteringFlag for chroma), with the
// thresholds of Tables 8-16 and 8-17 written out again, for the tests.
#pragma once

#include <algorithm>
#include <array>
#include <cstdlib>

namespace talvik::test {

// Table 8-16, indexA / indexB 16..51 (all zero below 16).
inline constexpr int kAlphaFrom16[36] = {4,  4,  5,   6,   7,   8,   9,   10,  12,  13,  15,  17,
                                         20, 22, 25,  28,  32,  36,  40,  45,  50,  56,  63,  71,
                                         80, 90, 101, 113, 127, 144, 162, 182, 203, 226, 255, 255};
inline constexpr int kBetaFrom16[36] = {2,  2,  2,  3,  3,  3,  3,  4,  4,  4,  6,  6,
                                        7,  7,  8,  8,  9,  9,  10, 10, 11, 11, 12, 12,
                                        13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18};
// Table 8-17, indexA 17..51 for bS = 1, 2, 3 (all zero below 17).
inline constexpr int kTc0From17[35][3] = {
    {0, 0, 1},  {0, 0, 1},   {0, 0, 1},   {0, 0, 1},   {0, 1, 1},    {0, 1, 1},    {1, 1, 1},
    {1, 1, 1},  {1, 1, 1},   {1, 1, 1},   {1, 1, 2},   {1, 1, 2},    {1, 1, 2},    {1, 1, 2},
    {1, 2, 3},  {1, 2, 3},   {2, 2, 3},   {2, 2, 4},   {2, 3, 4},    {2, 3, 4},    {3, 3, 5},
    {3, 4, 6},  {3, 4, 6},   {4, 5, 7},   {4, 5, 8},   {4, 6, 9},    {5, 7, 10},   {6, 8, 11},
    {6, 8, 13}, {7, 10, 14}, {8, 11, 16}, {9, 12, 18}, {10, 13, 20}, {11, 15, 23}, {13, 17, 25}};

// Returning 0 below 16 also keeps the subscript from going negative. Since the sample test is a
// strict less-than, a threshold of 0 leaves every line unfiltered. The index must not exceed 51,
// the last table entry.
inline int alphaOf(int index) {
    return index < 16 ? 0 : kAlphaFrom16[index - 16];
}
inline int betaOf(int index) {
    return index < 16 ? 0 : kBetaFrom16[index - 16];
}
// Valid for bS 1 to 3 only, as bS - 1 picks the column. The caller has already dealt with 0 and
// takes another branch for 4.
inline int tc0Of(int index, int bS) {
    return index < 17 ? 0 : kTc0From17[index - 17][bS - 1];
}

inline int clip3(int lo, int hi, int v) {
    return std::clamp(v, lo, hi);
}

// One line: s[0..3] = p3 p2 p1 p0, s[4..7] = q0 q1 q2 q3 (chroma uses p1..q1).
inline std::array<int, 8> filterLineReference(std::array<int, 8> s, int bS, int index,
                                              bool chroma) {
    // The inputs are copied out because s is overwritten step by step, while later formulas still
    // need the unfiltered values: the new q0 is built from the old p0, not from the new one.
    const int p3 = s[0], p2 = s[1], p1 = s[2], p0 = s[3];
    const int q0 = s[4], q1 = s[5], q2 = s[6], q3 = s[7];
    const int alpha = alphaOf(index), beta = betaOf(index);
    const bool filterSamplesFlag = bS != 0 && std::abs(p0 - q0) < alpha &&
                                   std::abs(p1 - p0) < beta && std::abs(q1 - q0) < beta;
    if (!filterSamplesFlag)
        return s;
    const int ap = std::abs(p2 - p0), aq = std::abs(q2 - q0);
    if (bS < 4) {
        const int tc0 = tc0Of(index, bS);
        const int tc = chroma ? tc0 + 1 : tc0 + (ap < beta ? 1 : 0) + (aq < beta ? 1 : 0);
        // With 100 on the p side, 110 on the q side, index 30 and bS 2, tc0 is 1 and both sides
        // are smooth, so luma tc is 3. The raw delta (40 - 10 + 4) >> 3 = 4 is clipped to 3,
        // giving p0 = 103 and q0 = 107.
        const int delta = clip3(-tc, tc, (((q0 - p0) << 2) + (p1 - q1) + 4) >> 3);
        s[3] = clip3(0, 255, p0 + delta);
        s[4] = clip3(0, 255, q0 - delta);
        if (!chroma && ap < beta)
            s[2] = p1 + clip3(-tc0, tc0, (p2 + ((p0 + q0 + 1) >> 1) - (p1 << 1)) >> 1);
        if (!chroma && aq < beta)
            s[5] = q1 + clip3(-tc0, tc0, (q2 + ((p0 + q0 + 1) >> 1) - (q1 << 1)) >> 1);
        return s;
    }
    // The long filter needs a smooth side and a small step. At index 30 alpha is 25, so the step
    // must be below 6 + 2 = 8; a step of 10 changes only p0 and q0.
    if (!chroma && ap < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        s[3] = (p2 + 2 * p1 + 2 * p0 + 2 * q0 + q1 + 4) >> 3;
        s[2] = (p2 + p1 + p0 + q0 + 2) >> 2;
        s[1] = (2 * p3 + 3 * p2 + p1 + p0 + q0 + 4) >> 3;
    } else {
        s[3] = (2 * p1 + p0 + q1 + 2) >> 2;
    }
    // The q side is judged by its own aq, so one side can take the long filter while the other
    // takes the short one.
    if (!chroma && aq < beta && std::abs(p0 - q0) < ((alpha >> 2) + 2)) {
        s[4] = (p1 + 2 * p0 + 2 * q0 + 2 * q1 + q2 + 4) >> 3;
        s[5] = (p0 + q0 + q1 + q2 + 2) >> 2;
        s[6] = (2 * q3 + 3 * q2 + q1 + q0 + p0 + 4) >> 3;
    } else {
        s[4] = (2 * q1 + q0 + p1 + 2) >> 2;
    }
    return s;
}

} // namespace talvik::test
