// SSE2 luma edge filters. Sixteen lines are filtered at once in 16-bit lanes
// (eight per register half); the bS < 4 and bS = 4 results are both computed
// and blended per lane by the segment strengths and the threshold tests.
// Vertical edges transpose the 16 x 8 samples around the edge into rows first
// and back afterwards.
#include "talvik/src/deblock_tables.h"
#include "talvik/src/kernels.h"

#if defined(__SSE2__)
#include <emmintrin.h>

#include <cstring>

namespace talvik {
namespace {

// Samples p3 p2 p1 p0 q0 q1 q2 q3 of sixteen lines, one byte per line.
struct EdgeRows {
    // Rows run straight across the edge: s[0] is p3, s[3] is p0, s[4] is q0 and s[7] is q3. Byte n
    // of every row belongs to line n, so bytes 4k to 4k + 3 share strength[k].
    __m128i s[8];
};

// Samples of eight lines widened to 16 bits.
struct EdgeLanes {
    // Sixteen bits leave room for signed differences and for the largest weighted sum, 8 * 255 + 4
    // = 2044, so no step in filterLanes can overflow.
    __m128i p3, p2, p1, p0, q0, q1, q2, q3;
};

// SSE2 has no 16-bit absolute value, so this takes the larger of d and -d. Widened bytes give d
// between -255 and 255, so the negation cannot overflow.
inline __m128i absDiff16(__m128i a, __m128i b) {
    const __m128i d = _mm_sub_epi16(a, b);
    return _mm_max_epi16(d, _mm_sub_epi16(_mm_setzero_si128(), d));
}

// Each mask lane must be all ones or all zeros, as the compare instructions produce; a partly set
// lane would mix bits of a and b.
inline __m128i select(__m128i mask, __m128i a, __m128i b) {
    return _mm_or_si128(_mm_and_si128(mask, a), _mm_andnot_si128(mask, b));
}

inline __m128i clamp16(__m128i v, __m128i lo, __m128i hi) {
    return _mm_min_epi16(_mm_max_epi16(v, lo), hi);
}

// Filters eight lines. bs and tc0 hold each lane's strength and table tc0.
void filterLanes(EdgeLanes& l, __m128i bs, __m128i tc0, int alphaValue, int betaValue) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i alpha = _mm_set1_epi16(static_cast<int16_t>(alphaValue));
    const __m128i beta = _mm_set1_epi16(static_cast<int16_t>(betaValue));
    const __m128i two = _mm_set1_epi16(2), four = _mm_set1_epi16(4);

    const __m128i p0q0 = absDiff16(l.p0, l.q0);
    // The comparisons are strict: a difference equal to alpha or beta leaves the line alone, and
    // so does strength 0.
    __m128i filter = _mm_cmpgt_epi16(bs, zero);
    filter = _mm_and_si128(filter, _mm_cmpgt_epi16(alpha, p0q0));
    filter = _mm_and_si128(filter, _mm_cmpgt_epi16(beta, absDiff16(l.p1, l.p0)));
    filter = _mm_and_si128(filter, _mm_cmpgt_epi16(beta, absDiff16(l.q1, l.q0)));
    // With no lane to change, l goes back as it came and filterRows packs the same bytes into
    // place again.
    if (_mm_movemask_epi8(filter) == 0)
        return;
    // ap and aq tell whether each side is flat up to its third sample. They widen tc and admit the
    // p1 and q1 changes below strength 4, and take part in choosing the strong filter at strength
    // 4.
    const __m128i ap = _mm_cmpgt_epi16(beta, absDiff16(l.p2, l.p0));
    const __m128i aq = _mm_cmpgt_epi16(beta, absDiff16(l.q2, l.q0));
    const __m128i strong = _mm_cmpeq_epi16(bs, four);

    // bS < 4: tc = tc0 + ap + aq (the masks are -1 where true).
    const __m128i tc = _mm_sub_epi16(_mm_sub_epi16(tc0, ap), aq);
    const __m128i minusTc = _mm_sub_epi16(zero, tc);
    // With p1 p0 q0 q1 = 98 100 108 110, delta is (4 * 8 - 12 + 4) >> 3 = 3. If tc is 2 it is cut
    // to 2, giving p0 = 102 and q0 = 106. The shift must be arithmetic because delta is negative
    // when p0 is the brighter side.
    __m128i delta =
        _mm_add_epi16(_mm_slli_epi16(_mm_sub_epi16(l.q0, l.p0), 2), _mm_sub_epi16(l.p1, l.q1));
    delta = clamp16(_mm_srai_epi16(_mm_add_epi16(delta, four), 3), minusTc, tc);
    const __m128i max255 = _mm_set1_epi16(255);
    const __m128i p0Normal = clamp16(_mm_add_epi16(l.p0, delta), zero, max255);
    const __m128i q0Normal = clamp16(_mm_sub_epi16(l.q0, delta), zero, max255);
    const __m128i minusTc0 = _mm_sub_epi16(zero, tc0);
    const __m128i avgPQ =
        _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(l.p0, l.q0), _mm_set1_epi16(1)), 1);
    // p1 moves halfway towards the mean of p2 and avgPQ, limited by tc0 and not by the wider tc.
    // With p2 p1 p0 q0 = 96 98 100 108, avgPQ is 104 and the step (96 + 104 - 196) >> 1 = 2; a tc0
    // of 1 makes p1 99.
    const __m128i p1Step =
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.p2, avgPQ), _mm_slli_epi16(l.p1, 1)), 1);
    const __m128i q1Step =
        _mm_srai_epi16(_mm_sub_epi16(_mm_add_epi16(l.q2, avgPQ), _mm_slli_epi16(l.q1, 1)), 1);
    const __m128i p1Normal = select(ap, _mm_add_epi16(l.p1, clamp16(p1Step, minusTc0, tc0)), l.p1);
    const __m128i q1Normal = select(aq, _mm_add_epi16(l.q1, clamp16(q1Step, minusTc0, tc0)), l.q1);

    // bS = 4.
    const __m128i small = _mm_cmpgt_epi16(_mm_add_epi16(_mm_srai_epi16(alpha, 2), two), p0q0);
    // The long filter also needs a small step at the edge: with alpha 40, |p0 - q0| must be below
    // 40 / 4 + 2 = 12. Each side decides for itself, so one may get the long filter while the
    // other gets the weak one.
    const __m128i pStrong = _mm_and_si128(ap, small);
    const __m128i qStrong = _mm_and_si128(aq, small);
    // These three-sample sums serve all three strong formulas of their side; doubling one supplies
    // the 2 p1 + 2 p0 + 2 q0 terms.
    const __m128i sumP1P0Q0 = _mm_add_epi16(_mm_add_epi16(l.p1, l.p0), l.q0);
    const __m128i sumQ1Q0P0 = _mm_add_epi16(_mm_add_epi16(l.q1, l.q0), l.p0);
    // p0 = (p2 + 2 p1 + 2 p0 + 2 q0 + q1 + 4) >> 3, p1 = (p2 + p1 + p0 + q0 + 2) >> 2,
    // p2 = (2 p3 + 3 p2 + p1 + p0 + q0 + 4) >> 3; weak: p0 = (2 p1 + p0 + q1 + 2) >> 2.
    const __m128i p0Strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.p2, _mm_slli_epi16(sumP1P0Q0, 1)), l.q1), four),
        3);
    const __m128i p1Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(l.p2, sumP1P0Q0), two), 2);
    const __m128i p2Strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.p3, 1), l.p2),
                                    _mm_add_epi16(_mm_slli_epi16(l.p2, 1), sumP1P0Q0)),
                      four),
        3);
    const __m128i p0Weak = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.p1, 1), _mm_add_epi16(l.p0, l.q1)), two), 2);
    // The q side uses the same formulas with p and q exchanged. It still reads the unfiltered p
    // samples, since l is not written until the end.
    const __m128i q0Strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(l.q2, _mm_slli_epi16(sumQ1Q0P0, 1)), l.p1), four),
        3);
    const __m128i q1Strong = _mm_srai_epi16(_mm_add_epi16(_mm_add_epi16(l.q2, sumQ1Q0P0), two), 2);
    const __m128i q2Strong = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.q3, 1), l.q2),
                                    _mm_add_epi16(_mm_slli_epi16(l.q2, 1), sumQ1Q0P0)),
                      four),
        3);
    const __m128i q0Weak = _mm_srai_epi16(
        _mm_add_epi16(_mm_add_epi16(_mm_slli_epi16(l.q1, 1), _mm_add_epi16(l.q0, l.p1)), two), 2);

    // A side that fails the strong test changes only its sample next to the edge; its second and
    // third samples keep their values.
    const __m128i p0Four = select(pStrong, p0Strong, p0Weak);
    const __m128i p1Four = select(pStrong, p1Strong, l.p1);
    const __m128i p2Four = select(pStrong, p2Strong, l.p2);
    const __m128i q0Four = select(qStrong, q0Strong, q0Weak);
    const __m128i q1Four = select(qStrong, q1Strong, l.q1);
    const __m128i q2Four = select(qStrong, q2Strong, l.q2);

    // Everything above was computed from the unfiltered samples, so the write-back has to stay
    // after all of it. p2 and q2 change only at strength 4, and p3 and q3 are inputs only.
    l.p0 = select(filter, select(strong, p0Four, p0Normal), l.p0);
    l.p1 = select(filter, select(strong, p1Four, p1Normal), l.p1);
    l.p2 = select(filter, select(strong, p2Four, l.p2), l.p2);
    l.q0 = select(filter, select(strong, q0Four, q0Normal), l.q0);
    l.q1 = select(filter, select(strong, q1Four, q1Normal), l.q1);
    l.q2 = select(filter, select(strong, q2Four, l.q2), l.q2);
}

// Filters sixteen lines held as byte rows p3..q3.
void filterRows(EdgeRows& r, int index, const uint8_t strength[4]) {
    // index must lie in 0..51, the extent of the tables; deblockIndex caps it at 51.
    const int alpha = kDeblockAlpha[index];
    const int beta = kDeblockBeta[index];
    const __m128i zero = _mm_setzero_si128();
    // The tc0 table has columns for strengths 1 to 3 only, so 0 and 4 must not index it. Their
    // placeholder 0 has no effect: strength 0 lanes are masked out and strength 4 lanes take the
    // other result.
    int16_t tc0Of[4];
    for (int k = 0; k < 4; k++)
        tc0Of[k] = (strength[k] >= 1 && strength[k] <= 3) ? kDeblockTc0[index][strength[k] - 1] : 0;
    for (int half = 0; half < 2; half++) {
        const int k = 2 * half;
        const __m128i bs =
            _mm_set_epi16(strength[k + 1], strength[k + 1], strength[k + 1], strength[k + 1],
                          strength[k], strength[k], strength[k], strength[k]);
        const __m128i tc0 = _mm_set_epi16(tc0Of[k + 1], tc0Of[k + 1], tc0Of[k + 1], tc0Of[k + 1],
                                          tc0Of[k], tc0Of[k], tc0Of[k], tc0Of[k]);
        auto widen = [&](__m128i v) {
            return half == 0 ? _mm_unpacklo_epi8(v, zero) : _mm_unpackhi_epi8(v, zero);
        };
        EdgeLanes l{widen(r.s[0]), widen(r.s[1]), widen(r.s[2]), widen(r.s[3]),
                    widen(r.s[4]), widen(r.s[5]), widen(r.s[6]), widen(r.s[7])};
        filterLanes(l, bs, tc0, alpha, beta);
        const __m128i out[6] = {l.p2, l.p1, l.p0, l.q0, l.q1, l.q2};
        for (int i = 0; i < 6; i++) {
            // Keep the other half's bytes: pack this half's lanes into place.
            const __m128i packed = _mm_packus_epi16(out[i], out[i]);
            // The first pass must leave the upper eight bytes unfiltered because the second pass
            // still reads them; the second must keep the lower eight, which are already done.
            r.s[i + 1] =
                half == 0 ? _mm_unpacklo_epi64(packed, _mm_unpackhi_epi64(r.s[i + 1], r.s[i + 1]))
                          : _mm_unpacklo_epi64(r.s[i + 1], packed);
        }
    }
}

// One compare covers all four segments. memcpy avoids any alignment or aliasing demand on
// strength, and byte order does not matter for a test against zero.
inline bool allZero(const uint8_t strength[4]) {
    uint32_t word;
    std::memcpy(&word, strength, 4);
    return word == 0;
}

// Transposes 8 byte vectors of 16 lines into 16 rows of 8 bytes and back.
void transposeRowsToLines(const EdgeRows& r, uint8_t* pix, ptrdiff_t stride) {
    const __m128i a = _mm_unpacklo_epi8(r.s[0], r.s[1]), ah = _mm_unpackhi_epi8(r.s[0], r.s[1]);
    const __m128i b = _mm_unpacklo_epi8(r.s[2], r.s[3]), bh = _mm_unpackhi_epi8(r.s[2], r.s[3]);
    const __m128i c = _mm_unpacklo_epi8(r.s[4], r.s[5]), ch = _mm_unpackhi_epi8(r.s[4], r.s[5]);
    const __m128i d = _mm_unpacklo_epi8(r.s[6], r.s[7]), dh = _mm_unpackhi_epi8(r.s[6], r.s[7]);
    const __m128i quads[8] = {_mm_unpacklo_epi16(a, b),   _mm_unpackhi_epi16(a, b),
                              _mm_unpacklo_epi16(ah, bh), _mm_unpackhi_epi16(ah, bh),
                              _mm_unpacklo_epi16(c, d),   _mm_unpackhi_epi16(c, d),
                              _mm_unpacklo_epi16(ch, dh), _mm_unpackhi_epi16(ch, dh)};
    for (int group = 0; group < 4; group++) {
        // quads[group] holds bytes 0-3 and quads[group + 4] bytes 4-7 of lines 4 group .. +3.
        const __m128i lo = _mm_unpacklo_epi32(quads[group], quads[group + 4]);
        const __m128i hi = _mm_unpackhi_epi32(quads[group], quads[group + 4]);
        uint8_t* line = pix + 4 * group * stride;
        // Each store writes exactly eight bytes, p3 to q3 of one line, so samples further from the
        // edge are not touched.
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line), lo);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + stride), _mm_unpackhi_epi64(lo, lo));
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 2 * stride), hi);
        _mm_storel_epi64(reinterpret_cast<__m128i*>(line + 3 * stride), _mm_unpackhi_epi64(hi, hi));
    }
}

void transposeLinesToRows(const uint8_t* pix, ptrdiff_t stride, EdgeRows& r) {
    // After the 8, 16 and 32-bit unpacks each vector holds two whole columns of eight lines, the
    // even column in its low half. The final loop joins the two halves of the edge into
    // sixteen-byte rows.
    __m128i cols[2][4]; // per half of eight lines: column pairs 01, 23, 45, 67
    for (int half = 0; half < 2; half++) {
        const uint8_t* line = pix + 8 * half * stride;
        __m128i rows[8];
        for (int i = 0; i < 8; i++)
            rows[i] = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(line + i * stride));
        const __m128i a = _mm_unpacklo_epi8(rows[0], rows[1]);
        const __m128i b = _mm_unpacklo_epi8(rows[2], rows[3]);
        const __m128i c = _mm_unpacklo_epi8(rows[4], rows[5]);
        const __m128i d = _mm_unpacklo_epi8(rows[6], rows[7]);
        const __m128i e = _mm_unpacklo_epi16(a, b), f = _mm_unpackhi_epi16(a, b);
        const __m128i g = _mm_unpacklo_epi16(c, d), h = _mm_unpackhi_epi16(c, d);
        cols[half][0] = _mm_unpacklo_epi32(e, g);
        cols[half][1] = _mm_unpackhi_epi32(e, g);
        cols[half][2] = _mm_unpacklo_epi32(f, h);
        cols[half][3] = _mm_unpackhi_epi32(f, h);
    }
    for (int pair = 0; pair < 4; pair++) {
        r.s[2 * pair] = _mm_unpacklo_epi64(cols[0][pair], cols[1][pair]);
        r.s[2 * pair + 1] = _mm_unpackhi_epi64(cols[0][pair], cols[1][pair]);
    }
}

} // namespace

void deblockLumaHorizontal_sse2(uint8_t* pix, ptrdiff_t stride, int index,
                                const uint8_t* strength) {
    // pix is the first q0 sample, and the four rows above it are read. At the top of the picture
    // all strengths are 0, so this return also keeps the loads from reaching above the plane. With
    // alpha 0 no difference can pass the strict test.
    if (allZero(strength) || kDeblockAlpha[index] == 0)
        return;
    EdgeRows r;
    for (int i = 0; i < 8; i++)
        r.s[i] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(pix + (i - 4) * stride));
    filterRows(r, index, strength);
    // Only p2 to q2 are stored, since filterRows leaves p3 and q3 as loaded.
    for (int i = 1; i < 7; i++)
        _mm_storeu_si128(reinterpret_cast<__m128i*>(pix + (i - 4) * stride), r.s[i]);
}

void deblockLumaVertical_sse2(uint8_t* pix, ptrdiff_t stride, int index, const uint8_t* strength) {
    // This has to come before the transpose, which reads four samples left of pix: at the left
    // picture border the strengths are 0 and those samples lie outside the visible picture.
    if (allZero(strength) || kDeblockAlpha[index] == 0)
        return;
    EdgeRows r;
    transposeLinesToRows(pix - 4, stride, r);
    filterRows(r, index, strength);
    // Whole eight-byte lines go back, so p3 and q3 are rewritten with their own values.
    transposeRowsToLines(r, pix - 4, stride);
}

} // namespace talvik

#endif
