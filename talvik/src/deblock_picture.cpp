// The picture walk of the deblocking post-filter: boundary strengths from the
// macroblock records, the quantiser index rule, and the edge order (luma
// vertical, luma horizontal, then each chroma plane), each edge through the
// edge-filter kernels.
#include "talvik/src/deblock.h"
#include "talvik/src/kernels.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

namespace talvik {
namespace {

bool isIntra(const MbRecord& r) {
    return r.mbKind == kMbIntra4x4 || r.mbKind == kMbIntra16x16;
}

// Strength between two inter blocks: coefficients, then motion.
uint8_t interStrength(const MbRecord& q, int qBlock, const MbRecord& p, int pBlock) {
    if (q.coeffCount[qBlock] != 0 || p.coeffCount[pBlock] != 0)
        return 2;
    const MotionVector a = q.mv[qBlock], b = p.mv[pBlock];
    // One reference picture: a vector difference of a whole sample or more.
    if (std::abs(a.x - b.x) >= 4 || std::abs(a.y - b.y) >= 4)
        return 1;
    return 0;
}

void copyPlane(uint8_t* dst, ptrdiff_t dstStride, const uint8_t* src, ptrdiff_t srcStride,
               int width, int height) {
    for (int y = 0; y < height; y++)
        std::memcpy(dst + y * dstStride, src + y * srcStride, width);
}

} // namespace

void computeBoundaryStrengths(const MbRecord& cur, const MbRecord* left, const MbRecord* top,
                              BoundaryStrengths strength) {
    for (int dir = 0; dir < 2; dir++) {
        const MbRecord* outside = dir == 0 ? left : top;
        for (int edge = 0; edge < 4; edge++) {
            uint8_t* s = strength[dir][edge];
            if (edge == 0 && !outside) {
                std::memset(s, 0, 4);
                continue;
            }
            const MbRecord& p = edge == 0 ? *outside : cur;
            if (isIntra(cur) || isIntra(p)) {
                std::memset(s, edge == 0 ? 4 : 3, 4);
                continue;
            }
            for (int k = 0; k < 4; k++) {
                // Vertical edge: rows k, columns edge - 1 | edge. Horizontal
                // edge: columns k, rows edge - 1 | edge. Across the
                // macroblock edge the p block is the neighbour's last column
                // or row.
                const int qBlock = dir == 0 ? 4 * k + edge : 4 * edge + k;
                const int pBlock = dir == 0 ? (edge == 0 ? 4 * k + 3 : qBlock - 1)
                                            : (edge == 0 ? 12 + k : qBlock - 4);
                s[k] = interStrength(cur, qBlock, p, pBlock);
            }
        }
    }
}

int deblockIndex(int qp, int qpDelta) {
    const unsigned index = static_cast<unsigned>(qp + qpDelta) & 0xFF;
    return index > 51 ? 51 : static_cast<int>(index);
}

void deblockPicture(DecoderContext* d) {
    const int width = d->picWidth, height = d->picHeight;
    const ptrdiff_t lumaStride = d->outLumaStride, chromaStride = d->outChromaStride;
    copyPlane(d->outCopy.y, lumaStride, d->outPlanes.y, d->lumaStride, width, height);
    copyPlane(d->outCopy.u, chromaStride, d->outPlanes.u, d->chromaStride, width / 2, height / 2);
    copyPlane(d->outCopy.v, chromaStride, d->outPlanes.v, d->chromaStride, width / 2, height / 2);
    kernelTable.endSection();

    for (int mbY = 0; mbY < d->mbHeight; mbY++) {
        for (int mbX = 0; mbX < d->mbWidth; mbX++) {
            const MbRecord* r = d->mbRecords + mbY * d->mbStride + mbX;
            BoundaryStrengths strength;
            computeBoundaryStrengths(*r, mbX > 0 ? r - 1 : nullptr,
                                     mbY > 0 ? r - d->mbStride : nullptr, strength);
            const int lumaIndex = deblockIndex(d->qp, r->qpDelta);
            const int chromaIndex = deblockIndex(d->chromaQp, r->qpDelta);

            uint8_t* luma = d->outCopy.y + 16 * mbY * lumaStride + 16 * mbX;
            for (int edge = 0; edge < 4; edge++)
                kernelTable.deblockLumaVertical(luma + 4 * edge, lumaStride, lumaIndex,
                                                strength[0][edge]);
            for (int edge = 0; edge < 4; edge++)
                kernelTable.deblockLumaHorizontal(luma + 4 * edge * lumaStride, lumaStride,
                                                  lumaIndex, strength[1][edge]);

            // Chroma edges 0 and 4 take the strengths of luma edges 0 and 8.
            const ptrdiff_t chromaOffset = 8 * mbY * chromaStride + 8 * mbX;
            for (uint8_t* plane : {d->outCopy.u, d->outCopy.v}) {
                uint8_t* c = plane + chromaOffset;
                for (int edge = 0; edge < 2; edge++)
                    kernelTable.deblockChromaVertical(c + 4 * edge, chromaStride, chromaIndex,
                                                      strength[0][2 * edge]);
                for (int edge = 0; edge < 2; edge++)
                    kernelTable.deblockChromaHorizontal(c + 4 * edge * chromaStride, chromaStride,
                                                        chromaIndex, strength[1][2 * edge]);
            }
        }
    }
    kernelTable.endSection();
}

} // namespace talvik
