// Picture decoding. The first picture fixes the size and allocates every
// size-dependent buffer; later pictures reuse them. Each picture decodes into
// the half of the picture store that is not the reference, so the planes
// handed out for the previous picture stay intact until it completes.
#include "talvik/src/picture.h"

#include "talvik/include/talvik.h"
#include "talvik/src/deblock.h"
#include "talvik/src/kernels.h"
#include "talvik/src/macroblock.h"
#include "talvik/src/reconstruct.h"

#include <cstdlib>
#include <cstring>

namespace talvik {
namespace {

// Border widths on each side of a plane. Chroma has half the luma resolution, so half the border
// covers the same picture area.
constexpr int kLumaBorder = 16;
constexpr int kChromaBorder = 8;

// Macroblock columns and rows by width and height code; 0 marks an invalid code.
constexpr int kMbWidthByCode[8] = {45, 44, 40, 22, 22, 11, 10, 0};
constexpr int kMbHeightByCode[8] = {36, 30, 18, 15, 9, 8, 0, 0};

// The low six bits hold the width code (bits 3 to 5) and the height code (bits 0 to 2). Header
// 0x1A has codes 3 and 2, so 22 x 18 macroblocks or 352 x 288 samples.
constexpr uint8_t kSizeCodeMask = 0x3F;
constexpr uint8_t kReservedBits = 0xC0;
constexpr int32_t kNoSize = -1;
constexpr uint32_t kPSlice = 0;
constexpr uint32_t kISlice = 2;

// Plane origins of a padded picture starting at base.
PlaneSet planesAt(uint8_t* base, int width, int height) {
    // width and height are the padded luma dimensions. The planes lie back to back as Y, U, V, and
    // each returned pointer is the first picture sample inside the border, so negative offsets up
    // to the border are valid.
    const int chromaWidth = width / 2;
    const int chromaHeight = height / 2;
    uint8_t* u = base + width * height;
    uint8_t* v = u + chromaWidth * chromaHeight;
    return {base + kLumaBorder * width + kLumaBorder,
            u + kChromaBorder * chromaWidth + kChromaBorder,
            v + kChromaBorder * chromaWidth + kChromaBorder};
}

bool allocatePictureBuffers(DecoderContext* d, int mbWidth, int mbHeight) {
    const int picWidth = 16 * mbWidth;
    const int picHeight = 16 * mbHeight;
    const int paddedWidth = picWidth + 2 * kLumaBorder;
    const int paddedHeight = picHeight + 2 * kLumaBorder;
    // The cast to size_t comes first so the product is computed in that type. The factor 3 / 2
    // adds two quarter-size chroma planes to the luma.
    const size_t pictureBytes = size_t(paddedWidth) * paddedHeight * 3 / 2;
    const size_t lumaPlaneBytes = size_t(paddedWidth) * paddedHeight;

    // Both pictures share one allocation; decodePicture swaps the plane pointers and never moves
    // samples between the halves.
    d->pictureStore = static_cast<uint8_t*>(allocateAligned(2 * pictureBytes));
    d->mbRecords = static_cast<MbRecord*>(allocateAligned(sizeof(MbRecord) * mbWidth * mbHeight));
    d->unchangedMbs = static_cast<uint8_t*>(allocateAligned(size_t(mbWidth) * mbHeight));
    uint8_t* halfPel = static_cast<uint8_t*>(allocateAligned(3 * lumaPlaneBytes));
    d->outCopy.y = static_cast<uint8_t*>(allocateAligned(size_t(picWidth) * picHeight * 3 / 2));
    // halfPel is still a local pointer here, so it is freed separately; freePictureBuffers
    // releases whichever of the others were obtained.
    if (!d->pictureStore || !d->mbRecords || !d->unchangedMbs || !halfPel || !d->outCopy.y) {
        freeAligned(halfPel);
        freePictureBuffers(d);
        return false;
    }
    std::memset(d->unchangedMbs, 0, size_t(mbWidth) * mbHeight);
    // The three half-sample planes share one block, and their pointers skip the border as the
    // picture planes do. freePictureBuffers subtracts this same offset to recover the block's
    // start, so the two must change together.
    const size_t halfPelOrigin = size_t(kLumaBorder) * paddedWidth + kLumaBorder;
    d->halfPelH = halfPel + halfPelOrigin;
    d->halfPelV = halfPel + lumaPlaneBytes + halfPelOrigin;
    d->halfPelHV = halfPel + 2 * lumaPlaneBytes + halfPelOrigin;
    d->outCopy.u = d->outCopy.y + picWidth * picHeight;
    d->outCopy.v = d->outCopy.u + picWidth * picHeight / 4;

    d->picWidth = static_cast<int16_t>(picWidth);
    d->picHeight = static_cast<int16_t>(picHeight);
    d->paddedWidth = static_cast<int16_t>(paddedWidth);
    d->paddedHeight = static_cast<int16_t>(paddedHeight);
    d->lumaStride = static_cast<int16_t>(paddedWidth);
    d->chromaStride = static_cast<int16_t>(paddedWidth / 2);
    d->outLumaStride = static_cast<int16_t>(picWidth);
    d->outChromaStride = static_cast<int16_t>(picWidth / 2);
    d->mbWidth = static_cast<int16_t>(mbWidth);
    d->mbHeight = static_cast<int16_t>(mbHeight);
    d->mbStride = static_cast<int16_t>(mbWidth);
    // The first half starts as the reference and the second as the decoding target. For a width of
    // 720 the padded luma stride is 752 and the chroma stride 376.
    d->refPlanes = planesAt(d->pictureStore, paddedWidth, paddedHeight);
    d->curPlanes = planesAt(d->pictureStore + pictureBytes, paddedWidth, paddedHeight);
    return true;
}

// Fixes the decoder's size from the first picture header byte.
PictureResult fixSize(DecoderContext* d, uint8_t header) {
    if (header & kReservedBits)
        return kPictureFailed;
    const int mbWidth = kMbWidthByCode[(header >> 3) & 7];
    const int mbHeight = kMbHeightByCode[header & 7];
    if (mbWidth == 0 || mbHeight == 0)
        return kPictureFailed;
    if (!allocatePictureBuffers(d, mbWidth, mbHeight))
        return kPictureFailed;
    // Stored last, so a rejected header or failed allocation leaves the size unset and the next
    // picture tries again.
    d->sizeCode = header & kSizeCodeMask;
    return kPictureDecoded;
}

void readSliceHeader(DecoderContext* d) {
    // The first value, the slice's first macroblock address, must be 0 because decodeSlice walks
    // the whole picture from its first macroblock.
    BitReader* reader = d->bitReader;
    if (readUe(reader) != 0)
        raiseError(d, kErrorSliceHeader);
    const uint32_t sliceType = readUe(reader);
    readUe(reader);      // pic_parameter_set_id
    readBits(reader, 4); // frame_num
    // Widened to 64 bits so that adding 26 to an extreme coded value cannot overflow before the
    // range test. Coded values from -26 to 25 pass.
    const int64_t qp = 26 + int64_t{readSe(reader)};
    if (qp < 0 || qp > 51)
        raiseError(d, kErrorQpRange);
    // P and I slices only: B slices and the switching types have no meaning
    // with a single reference picture, so such pictures fail outright.
    if (sliceType != kPSlice && sliceType != kISlice)
        raiseError(d, kErrorSliceType);
    d->sliceType = static_cast<int32_t>(sliceType);
    d->qp = static_cast<int16_t>(qp);
}

void decodeSlice(DecoderContext* d) {
    readSliceHeader(d);
    d->mbSkipRun = -1;
    // Widened before multiplying, since a length in bytes times 8 may not fit in 32 bits.
    const uint64_t payloadBits = uint64_t(d->bitReader->length) * 8;
    for (int mbY = 0; mbY < d->mbHeight; mbY++) {
        for (int mbX = 0; mbX < d->mbWidth; mbX++) {
            // When this returns true, the macroblock is neither parsed nor reconstructed here, and
            // the record store at the end of the loop body is passed over too.
            if (d->sliceType == int32_t{kPSlice} && skipStillMacroblock(d, mbY, mbX))
                continue;
            // The order matters: parsing fills curMb, the length test stops a truncated macroblock
            // before it is reconstructed, and the finished record is then stored where later
            // macroblocks find it as a neighbour.
            enterMacroblock(d, mbY, mbX);
            parseMacroblock(d);
            // The reader yields zero bits past the payload; a macroblock that
            // needed them was cut short, so the picture fails.
            if (bitsConsumed(d->bitReader) > payloadBits)
                raiseError(d, kErrorPastEnd);
            reconstructMacroblock(d);
            *d->curMb.mbRecordSlot = d->curMb;
        }
    }
    kernelTable.endSection();
}

void extendPlane(uint8_t* origin, ptrdiff_t stride, int width, int height, int border) {
    for (int y = 0; y < height; y++) {
        uint8_t* row = origin + y * stride;
        std::memcpy(row - border, row, border);
        std::memcpy(row + width, row + width - border, border);
    }
    // These rows are copied with their side borders already filled by the loop above, so the
    // corners get filled as well. Running the vertical pass first would copy unfilled corners.
    const uint8_t* first = origin - border;
    const uint8_t* last = origin + (height - 1) * stride - border;
    for (int i = 1; i <= border; i++) {
        std::memcpy(origin - i * stride - border, first, width + 2 * border);
        std::memcpy(origin + (height - 1 + i) * stride - border, last, width + 2 * border);
    }
}

} // namespace

void* allocateAligned(size_t bytes) {
    // aligned_alloc expects a size that is a multiple of the alignment, so 17 bytes become 32. A
    // request for 0 bytes gets 16.
    const size_t rounded = (bytes + 15) & ~size_t{15};
    return std::aligned_alloc(16, rounded == 0 ? 16 : rounded);
}

void freeAligned(void* p) {
    std::free(p);
}

// Freeing null does nothing, so this also works on a partly allocated context, and clearing the
// pointers makes a repeated call harmless.
void freePictureBuffers(DecoderContext* d) {
    freeAligned(d->pictureStore);
    freeAligned(d->mbRecords);
    freeAligned(d->unchangedMbs);
    // The test is needed because subtracting the offset from null would not give null. paddedWidth
    // must still hold the value used at allocation.
    if (d->halfPelH)
        freeAligned(d->halfPelH - (size_t(kLumaBorder) * d->paddedWidth + kLumaBorder));
    freeAligned(d->outCopy.y);
    d->pictureStore = nullptr;
    d->mbRecords = nullptr;
    d->unchangedMbs = nullptr;
    d->halfPelH = d->halfPelV = d->halfPelHV = nullptr;
    d->outCopy = {};
    d->refPlanes = d->curPlanes = d->outPlanes = {};
}

void extendBorders(const DecoderContext* d, const PlaneSet& planes) {
    extendPlane(planes.y, d->lumaStride, d->picWidth, d->picHeight, kLumaBorder);
    extendPlane(planes.u, d->chromaStride, d->picWidth / 2, d->picHeight / 2, kChromaBorder);
    extendPlane(planes.v, d->chromaStride, d->picWidth / 2, d->picHeight / 2, kChromaBorder);
}

// Covers the border too, because vectors may point there, so the planes passed in need their
// borders extended beforehand. Padded sizes are multiples of 16, so 8 x 8 tiles fit exactly.
void buildHalfPelPlanes(DecoderContext* d, const PlaneSet& planes) {
    const ptrdiff_t stride = d->lumaStride;
    const ptrdiff_t corner = kLumaBorder * stride + kLumaBorder;
    const uint8_t* full = planes.y - corner;
    uint8_t* h = d->halfPelH - corner;
    uint8_t* v = d->halfPelV - corner;
    uint8_t* hv = d->halfPelHV - corner;
    for (int y = 0; y < d->paddedHeight; y += 8) {
        for (int x = 0; x < d->paddedWidth; x += 8) {
            const ptrdiff_t offset = y * stride + x;
            kernelTable.halfPelHorizontal(h + offset, full + offset, stride, 0);
            kernelTable.halfPelVertical(v + offset, full + offset, stride, 0);
        }
    }
    // A separate pass, because the vertical average of a tile in h also reads the first row of the
    // tile below, which must already be computed.
    for (int y = 0; y < d->paddedHeight; y += 8) {
        for (int x = 0; x < d->paddedWidth; x += 8) {
            const ptrdiff_t offset = y * stride + x;
            kernelTable.halfPelVertical(hv + offset, h + offset, stride, 0);
        }
    }
}

void deliverPicture(DecoderContext* d, const PictureOutput& output) {
    // The filter works on the compact copy, so the reference stays unfiltered.
    const bool filtered = d->deblockEnable != 0;
    if (filtered)
        deblockPicture(d);
    // Planes and strides have to come from the same source: outCopy has no borders, while
    // outPlanes has padded rows.
    const PlaneSet& source = filtered ? d->outCopy : d->outPlanes;
    const int lumaStride = filtered ? d->outLumaStride : d->lumaStride;
    const int chromaStride = filtered ? d->outChromaStride : d->chromaStride;
    if (output.convert == TALVIK_OUTPUT_YUYV) {
        if (output.buffer)
            kernelTable.packYuyv(output.buffer, output.stride, source.y, source.u, source.v,
                                 lumaStride, chromaStride, d->picWidth, d->picHeight);
    } else {
        // The caller receives pointers into the decoder's own buffers, not copies, and any null
        // destination is skipped. Only the luma stride is reported; the chroma stride is half of
        // it in both sources.
        if (output.y)
            *output.y = source.y;
        if (output.u)
            *output.u = source.u;
        if (output.v)
            *output.v = source.v;
        if (output.lumaStride)
            *output.lumaStride = lumaStride;
    }
    if (output.width)
        *output.width = d->picWidth;
    if (output.height)
        *output.height = d->picHeight;
    kernelTable.endSection();
}

PictureResult decodePicture(DecoderContext* d, const uint8_t* payload, int32_t length,
                            const PictureOutput& output) {
    if (length < 1)
        return kPictureFailed;
    const uint8_t header = payload[0];
    if (d->sizeCode == kNoSize) {
        const PictureResult sized = fixSize(d, header);
        if (sized != kPictureDecoded)
            return sized;
    }
    // A picture of another size is skipped before the reader or any plane is touched, so decoding
    // can go on with the next one.
    if ((header & kSizeCodeMask) != d->sizeCode)
        return kPictureSkipped;

    initReader(d->bitReader, payload + 1, length - 1);
    try {
        // Declared inside the try block, so the scope is destroyed before the handler runs.
        ErrorScope scope(d);
        decodeSlice(d);
    } catch (const DecodeError&) {
        // The planes have not been swapped yet, so the reference stays the last completed picture
        // and the next one decodes into the same half again.
        return kPictureFailed;
    }

    d->outPlanes = d->curPlanes;
    // Must happen before the next picture is decoded, as its prediction may read up to 16 luma
    // samples outside this one.
    extendBorders(d, d->curPlanes);
    // Only notes that the half-sample planes are due for this reference; they are not built here.
    d->halfPelPending = (d->options & kOptionHalfPelPlanes) ? 1 : 0;
    // After the swap outPlanes still points at the new picture, now the reference, so delivery
    // reads the right half and the next picture writes to the other.
    const PlaneSet previousRef = d->refPlanes;
    d->refPlanes = d->curPlanes;
    d->curPlanes = previousRef;
    deliverPicture(d, output);
    return kPictureDecoded;
}

} // namespace talvik
