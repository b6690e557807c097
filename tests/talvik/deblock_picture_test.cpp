// The picture walk of the deblocking post-filter: boundary strengths from the
// macroblock records, the quantiser index rule, and a whole picture filtered
// against a reference that applies the standard's line filter edge by edge
// in the documented order.
#include "talvik/src/deblock.h"
#include "talvik/src/kernels.h"
#include "tests/talvik/deblock_reference.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace talvik {
namespace {

using namespace talvik::test;

// Value initialisation leaves the vectors and coefficient counts at zero, so two such records side
// by side give strength 0 on every edge. Each test then sets only the fields whose effect it
// checks.
MbRecord interRecord() {
    MbRecord r{};
    r.mbKind = kMbInter;
    return r;
}

MbRecord intraRecord(uint8_t kind) {
    MbRecord r{};
    r.mbKind = kind;
    return r;
}

TEST(DeblockStrength, IntraEdgesGetFourOutsideAndThreeInside) {
    const MbRecord intra = intraRecord(kMbIntra4x4), intra16 = intraRecord(kMbIntra16x16);
    const MbRecord inter = interRecord();
    struct Case {
        const MbRecord *cur, *left, *top;
        int mbEdgeVertical, mbEdgeHorizontal, internal;
    };
    // A null neighbour stands for the picture border. It forces 0 on that outer edge even when the
    // current macroblock is intra, while the internal edges still get 3.
    const Case cases[] = {
        {&inter, &intra, &intra16, 4, 4, 0}, // inter next to intra: only the shared edges
        {&intra, &inter, &inter, 4, 4, 3},
        {&intra16, nullptr, nullptr, 0, 0, 3}, // picture corner: outer edges unfiltered
        {&inter, nullptr, &inter, 0, 0, 0},
    };
    for (const Case& c : cases) {
        BoundaryStrengths s;
        computeBoundaryStrengths(*c.cur, c.left, c.top, s);
        // The first subscript is the edge direction (0 vertical, 1 horizontal), the second the
        // edge counted from the left or top, and the third the four-sample segment along it. Edge
        // 0 is shared with the neighbour, so it is checked apart from edges 1 to 3.
        for (int k = 0; k < 4; k++) {
            EXPECT_EQ(s[0][0][k], c.mbEdgeVertical);
            EXPECT_EQ(s[1][0][k], c.mbEdgeHorizontal);
            for (int edge = 1; edge < 4; edge++) {
                EXPECT_EQ(s[0][edge][k], c.internal);
                EXPECT_EQ(s[1][edge][k], c.internal);
            }
        }
    }
}

TEST(DeblockStrength, InterEdgesFollowCoefficientsThenMotion) {
    struct Case {
        int qBlockCoeffs, pBlockCoeffs;
        int16_t dx, dy;
        int expected;
    };
    // The rows step over the motion limit: a component difference of 3 gives 0 and one of 4 gives
    // 1. The pair -3,3 still gives 0, so the components are judged separately and not added. The
    // last row has coefficients and large vectors together and expects 2, because coefficients are
    // tested first.
    const Case cases[] = {
        {0, 0, 0, 0, 0},  {1, 0, 0, 0, 2}, {0, 5, 0, 0, 2},  {0, 0, 3, 0, 0},
        {0, 0, -3, 3, 0}, {0, 0, 4, 0, 1}, {0, 0, 0, -4, 1}, {2, 0, 9, 9, 2},
    };
    for (const Case& c : cases) {
        // Internal vertical edge 2, segment 1: q block 6, p block 5.
        MbRecord cur = interRecord();
        cur.coeffCount[6] = static_cast<uint8_t>(c.qBlockCoeffs);
        cur.coeffCount[5] = static_cast<uint8_t>(c.pBlockCoeffs);
        // Block 5 keeps its zero vector, so the value set here is itself the difference across the
        // edge.
        cur.mv[6] = {c.dx, c.dy};
        BoundaryStrengths s;
        computeBoundaryStrengths(cur, nullptr, nullptr, s);
        EXPECT_EQ(s[0][2][1], c.expected) << "coeffs " << c.qBlockCoeffs << "/" << c.pBlockCoeffs
                                          << " mv difference " << c.dx << "," << c.dy;

        // Top macroblock edge, segment 3: q block 3 against block 15 above.
        MbRecord top = interRecord(), below = interRecord();
        below.coeffCount[3] = static_cast<uint8_t>(c.qBlockCoeffs);
        top.coeffCount[15] = static_cast<uint8_t>(c.pBlockCoeffs);
        // This time the vector sits on the p side, which turns the sign of the difference round.
        // The expected strength is the same because only the absolute value counts.
        top.mv[15] = {c.dx, c.dy};
        computeBoundaryStrengths(below, nullptr, &top, s);
        EXPECT_EQ(s[1][0][3], c.expected);
        // Segment 0 compares block 0 with block 12 above, both untouched, so a change in one
        // segment must not spread along the edge.
        EXPECT_EQ(s[1][0][0], 0);
    }
}

TEST(DeblockStrength, LeftEdgeTakesTheNeighboursLastColumn) {
    MbRecord left = interRecord(), cur = interRecord();
    // Segment 2 of the left edge pairs block 8 of the current macroblock with block 11 of its
    // neighbour. The vertical difference of 8 gives strength 1, while row 1 compares zero vectors
    // and stays 0.
    left.mv[4 * 2 + 3] = {0, 8}; // row 2, last column
    cur.mv[4 * 2] = {0, 0};
    BoundaryStrengths s;
    computeBoundaryStrengths(cur, &left, nullptr, s);
    EXPECT_EQ(s[0][0][2], 1);
    EXPECT_EQ(s[0][0][1], 0);
}

TEST(DeblockIndex, SumIsTakenModulo256AndCappedAt51) {
    struct Case {
        int qp, delta, expected;
    };
    // A negative sum wraps before the cap: 2 - 5 = -3 becomes 253 and ends at 51, not at 0. In the
    // other direction, 20 + 236 = 256 wraps to 0.
    for (Case c : {Case{26, 0, 26}, Case{40, 20, 51}, Case{2, -5, 51}, Case{51, 0, 51},
                   Case{0, 0, 0}, Case{30, -30, 0}, Case{20, 236, 0}}) {
        EXPECT_EQ(deblockIndex(c.qp, c.delta), c.expected) << c.qp << " + " << c.delta;
    }
}

// ---------------------------------------------------------------------------
// A whole picture.

struct TestPicture {
    int mbWidth, mbHeight;
    std::vector<uint8_t> store; // padded luma, then two padded chroma planes
    std::vector<uint8_t> copy;  // compact output copy
    std::vector<MbRecord> records;
    // Holds raw pointers into the three vectors above. They must not be resized once makePicture
    // has run, and a copied TestPicture would still point into the buffers of the first one.
    DecoderContext d{};
};

constexpr int kBorder = 16;

// The caller sets mbWidth and mbHeight first, as every size follows from them. For 3x2 macroblocks
// the picture is 48x32, the luma stride 80 and the luma plane 80 * 64 = 5120 bytes. Each chroma
// plane has stride 40 and 16 + 16 rows, 1280 bytes, which leaves a border of 8 samples on each
// side.
void makePicture(TestPicture& t, std::mt19937& rng, int qp, int chromaQp) {
    const int w = 16 * t.mbWidth, h = 16 * t.mbHeight;
    const int lumaStride = w + 2 * kBorder, chromaStride = lumaStride / 2;
    const size_t lumaSize = size_t(lumaStride) * (h + 2 * kBorder);
    const size_t chromaSize = size_t(chromaStride) * (h / 2 + kBorder);
    t.store.assign(lumaSize + 2 * chromaSize, 0);
    // Flat 4x4 blocks with random steps between them: the edges are where
    // the filter has work, and the random levels cross every threshold.
    for (size_t i = 0; i < t.store.size(); i++)
        t.store[i] = static_cast<uint8_t>(rng());
    // Levels run from 28 to 227 and the noise adds at most 2, so no sample wraps around in the
    // cast to a byte. The noise keeps blocks from being perfectly flat, which gives the
    // differences within each side something to measure.
    auto fillBlocks = [&](uint8_t* origin, int stride, int pw, int ph, int block) {
        for (int by = 0; by < ph; by += block) {
            for (int bx = 0; bx < pw; bx += block) {
                const int level = static_cast<int>(rng() % 200) + 28;
                for (int y = by; y < by + block; y++) {
                    for (int x = bx; x < bx + block; x++)
                        origin[y * stride + x] = static_cast<uint8_t>(level + rng() % 3);
                }
            }
        }
    };
    DecoderContext& d = t.d;
    d.outPlanes.y = t.store.data() + kBorder * lumaStride + kBorder;
    d.outPlanes.u = t.store.data() + lumaSize + (kBorder / 2) * chromaStride + kBorder / 2;
    // Both chroma planes have the same size and border, so moving on by one whole plane lands on
    // the first picture sample of v.
    d.outPlanes.v = d.outPlanes.u + chromaSize;
    fillBlocks(d.outPlanes.y, lumaStride, w, h, 4);
    fillBlocks(d.outPlanes.u, chromaStride, w / 2, h / 2, 2);
    fillBlocks(d.outPlanes.v, chromaStride, w / 2, h / 2, 2);

    t.copy.assign(size_t(w) * h * 3 / 2, 0);
    // The copy has no borders: luma, then u, then v, packed together. referenceFilter builds its
    // result in the same layout, because the test compares the two vectors whole.
    d.outCopy.y = t.copy.data();
    d.outCopy.u = d.outCopy.y + w * h;
    d.outCopy.v = d.outCopy.u + w * h / 4;
    d.picWidth = static_cast<int16_t>(w);
    d.picHeight = static_cast<int16_t>(h);
    d.lumaStride = static_cast<int16_t>(lumaStride);
    d.chromaStride = static_cast<int16_t>(chromaStride);
    d.outLumaStride = static_cast<int16_t>(w);
    d.outChromaStride = static_cast<int16_t>(w / 2);
    d.mbWidth = static_cast<int16_t>(t.mbWidth);
    d.mbHeight = static_cast<int16_t>(t.mbHeight);
    d.mbStride = static_cast<int16_t>(t.mbWidth);
    d.qp = static_cast<int16_t>(qp);
    d.chromaQp = static_cast<int16_t>(chromaQp);

    t.records.assign(size_t(t.mbWidth) * t.mbHeight, MbRecord{});
    for (MbRecord& r : t.records) {
        const int kind = static_cast<int>(rng() % 4);
        r.mbKind = kind == 0 ? kMbIntra4x4 : kind == 1 ? kMbIntra16x16 : kMbInter;
        // The delta lies between -4 and 4. With a picture quantiser of 0 the negative ones make
        // the index sum wrap, so the picture test also reaches index 51 from that end.
        r.qpDelta = static_cast<int8_t>(static_cast<int>(rng() % 9) - 4);
        for (int b = 0; b < 16; b++) {
            r.coeffCount[b] = rng() % 3 == 0 ? static_cast<uint8_t>(1 + rng() % 16) : 0;
            // Components lie between -5 and 5, so differences reach 10 and fall on both sides of
            // the limit of 4.
            r.mv[b] = {static_cast<int16_t>(static_cast<int>(rng() % 11) - 5),
                       static_cast<int16_t>(static_cast<int>(rng() % 11) - 5)};
        }
    }
    d.mbRecords = t.records.data();
}

// The reference walk: strengths by the rules, edges in the documented order,
// each line through the standard's line filter.
struct Plane {
    uint8_t* origin;
    int stride;
};

int referenceStrength(const std::vector<MbRecord>& records, int mbWidth, int mbX, int mbY,
                      bool vertical, int edge, int k) {
    const MbRecord& q = records[mbY * mbWidth + mbX];
    // This must come before the neighbour is looked up: at mbX 0 the index minus 1 would name the
    // last macroblock of the row above, or lie before the vector.
    if (edge == 0 && (vertical ? mbX == 0 : mbY == 0))
        return 0;
    const MbRecord& p = edge != 0  ? q
                        : vertical ? records[mbY * mbWidth + mbX - 1]
                                   : records[(mbY - 1) * mbWidth + mbX];
    // One intra side is enough, and it is decided before coefficients or vectors are looked at.
    if (q.mbKind <= 1 || p.mbKind <= 1)
        return edge == 0 ? 4 : 3;
    // Block coordinates of both sides.
    const int qx = vertical ? edge : k, qy = vertical ? k : edge;
    // Adding 3 modulo 4 steps back one block and wraps from 0 to 3, the last column or row of the
    // neighbour. For a vertical edge with k = 1, edge 2 pairs block 6 with block 5, and edge 0
    // pairs block 4 with block 7 of the left macroblock.
    const int px = vertical ? (qx + 3) % 4 : qx, py = vertical ? qy : (qy + 3) % 4;
    const int qb = 4 * qy + qx, pb = 4 * py + px;
    if (q.coeffCount[qb] || p.coeffCount[pb])
        return 2;
    return (std::abs(q.mv[qb].x - p.mv[pb].x) >= 4 || std::abs(q.mv[qb].y - p.mv[pb].y) >= 4) ? 1
                                                                                              : 0;
}

// x0 and y0 name the first sample on the q side, so the p side is reached at offsets -4 to -1
// across the edge. The plane is changed in place, and later edges therefore read samples that
// earlier ones have already filtered.
void referenceEdge(Plane plane, int x0, int y0, bool vertical, int lines, int index,
                   const int strength[4], bool chroma) {
    for (int line = 0; line < lines; line++) {
        // Four strengths cover the whole edge: each serves 4 lines of a 16-line luma edge or 2
        // lines of an 8-line chroma edge.
        const int bS = strength[line / (lines / 4)];
        if (bS == 0)
            continue; // nothing to read: outer picture edges have no p side
        std::array<int, 8> s{};
        auto at = [&](int i) -> uint8_t& {
            const int x = vertical ? x0 + i - 4 : x0 + line;
            const int y = vertical ? y0 + line : y0 + i - 4;
            return plane.origin[y * plane.stride + x];
        };
        for (int i = 0; i < 8; i++)
            s[i] = (chroma && (i == 0 || i == 7)) ? 0 : at(i); // chroma reads p1..q1 only
        const auto out = filterLineReference(s, bS, index, chroma);
        // The outermost samples are not written back. The filter never changes them, and for
        // chroma they hold zeros that were not read from the plane.
        for (int i = 1; i < 7; i++)
            at(i) = static_cast<uint8_t>(out[i]);
    }
}

std::vector<uint8_t> referenceFilter(const TestPicture& t) {
    const DecoderContext& d = t.d;
    const int w = d.picWidth, h = d.picHeight;
    std::vector<uint8_t> out(size_t(w) * h * 3 / 2);
    for (int y = 0; y < h; y++)
        std::copy_n(d.outPlanes.y + y * d.lumaStride, w, out.begin() + y * w);
    for (int y = 0; y < h / 2; y++) {
        std::copy_n(d.outPlanes.u + y * d.chromaStride, w / 2, out.begin() + w * h + y * w / 2);
        std::copy_n(d.outPlanes.v + y * d.chromaStride, w / 2,
                    out.begin() + w * h * 5 / 4 + y * w / 2);
    }
    const Plane luma{out.data(), w};
    const Plane u{out.data() + w * h, w / 2}, v{out.data() + w * h * 5 / 4, w / 2};
    for (int mbY = 0; mbY < t.mbHeight; mbY++) {
        for (int mbX = 0; mbX < t.mbWidth; mbX++) {
            const MbRecord& r = t.records[mbY * t.mbWidth + mbX];
            // The index uses the delta of the current macroblock alone, also on the edges it
            // shares with its neighbours. The mask applies the wrap to negative sums before the
            // cap.
            const int lumaIndex = std::min(51, (d.qp + r.qpDelta) & 0xFF);
            const int chromaIndex = std::min(51, (d.chromaQp + r.qpDelta) & 0xFF);
            int bs[2][4][4];
            for (int dir = 0; dir < 2; dir++) {
                for (int e = 0; e < 4; e++) {
                    for (int k = 0; k < 4; k++)
                        bs[dir][e][k] =
                            referenceStrength(t.records, t.mbWidth, mbX, mbY, dir == 0, e, k);
                }
            }
            // The order affects the result: all vertical edges of a macroblock come before its
            // horizontal ones, and macroblocks go row by row. The next macroblock's left edge then
            // alters the last columns of this one after its own edges are done.
            for (int dir = 0; dir < 2; dir++) {
                for (int e = 0; e < 4; e++) {
                    const int x0 = 16 * mbX + (dir == 0 ? 4 * e : 0);
                    const int y0 = 16 * mbY + (dir == 0 ? 0 : 4 * e);
                    referenceEdge(luma, x0, y0, dir == 0, 16, lumaIndex, bs[dir][e], false);
                }
            }
            for (Plane plane : {u, v}) {
                for (int dir = 0; dir < 2; dir++) {
                    for (int e = 0; e < 2; e++) {
                        const int x0 = 8 * mbX + (dir == 0 ? 4 * e : 0);
                        const int y0 = 8 * mbY + (dir == 0 ? 0 : 4 * e);
                        // Chroma edges lie 4 chroma samples apart, which is 8 luma samples, so
                        // chroma edge 1 takes the strengths of luma edge 2.
                        referenceEdge(plane, x0, y0, dir == 0, 8, chromaIndex, bs[dir][2 * e],
                                      true);
                    }
                }
            }
        }
    }
    return out;
}

TEST(DeblockPicture, FiltersTheCopyLikeTheStandardAndLeavesTheDecodedPictureAlone) {
    initKernelTable();
    // A new seed each run varies the pictures. The failure message prints it, so putting that
    // value here repeats the failing run.
    const uint32_t seed = std::random_device{}();
    std::mt19937 rng(seed);
    struct Case {
        int mbWidth, mbHeight, qp, chromaQp;
    };
    for (Case c : {Case{3, 2, 30, 29}, Case{4, 3, 40, 36}, Case{2, 2, 51, 39}, Case{5, 1, 20, 20},
                   Case{1, 4, 12, 12}, Case{3, 3, 0, 0}}) {
        for (int trial = 0; trial < 4; trial++) {
            TestPicture t{c.mbWidth, c.mbHeight, {}, {}, {}, {}};
            makePicture(t, rng, c.qp, c.chromaQp);
            const auto decoded = t.store;
            // The reference reads the decoded planes, so it is computed before the filter under
            // test runs.
            const auto expected = referenceFilter(t);
            deblockPicture(&t.d);
            ASSERT_EQ(t.store, decoded) << "the decoded picture must not change";
            ASSERT_EQ(t.copy, expected)
                << c.mbWidth << "x" << c.mbHeight << " qp " << c.qp << " seed " << seed;
        }
    }
}

} // namespace
} // namespace talvik
