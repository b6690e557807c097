// The state of one decoder: picture geometry and buffers, the macroblock
// record of every macroblock, the parser's per-macroblock working state, the
// motion-record state and the error-unwinding link.
#pragma once

#include "talvik/src/bit_reader.h"
#include "talvik/src/neighbour_cache.h"

#include <cstdint>

namespace talvik {

// Top-left visible sample of each plane of a 4:2:0 picture.
struct PlaneSet {
    uint8_t* y;
    uint8_t* u;
    uint8_t* v;
};

struct MotionVector {
    int16_t x;
    int16_t y;
};

enum MbKind : uint8_t {
    kMbIntra4x4 = 0,
    kMbIntra16x16 = 1,
    kMbInter = 3,
};

// Neighbour bits of mbAvail and of the per-block availability masks.
enum NeighbourBits : uint32_t {
    kAvailLeft = 1,
    kAvailTop = 2,
    kAvailTopRight = 4,
    kAvailTopLeft = 8,
};

// What later macroblocks (and the output filter) need to know about a decoded
// macroblock. The current one lives in DecoderContext::curMb and is copied
// whole into its slot of mbRecords once it is reconstructed.
struct MbRecord {
    uint8_t intraModes[16]; // luma4x4BlkIdx order; 2 (DC) unless intra 4x4
    uint8_t subShape[16];   // raster order; 0xFF unless P_8x8
    MotionVector mv[16];    // raster order, quarter samples
    uint8_t coeffCount[24]; // luma raster 0-15, U 16-19, V 20-23
    uint8_t mbKind;
    uint8_t chromaPredMode;
    uint8_t intra16x16Mode;
    uint8_t mbType;
    int8_t qpDelta;
    uint16_t cbpLuma;
    uint16_t cbpChroma;
    MbRecord* mbRecordSlot;
    uint32_t mbAvail;
    int16_t mbX;
    int16_t mbY;
};

// The innermost active error handler of a decoder; raiseError unlinks it and
// unwinds to the code that installed it.
struct ErrorHandler {
    ErrorHandler* previous;
};

struct DecoderContext {
    uint8_t* pictureStore; // owned: the two padded pictures
    MbRecord* mbRecords;   // owned: mbWidth x mbHeight
    // Owned, mbWidth x mbHeight: 1 where the macroblock in curPlanes equals
    // the one in refPlanes (the reference copied it at vector (0, 0), without
    // residual, from the picture curPlanes still holds), so a zero-vector
    // copy there has nothing to write; its slot in mbRecords then holds the
    // record of that still macroblock (P_Skip and P_L0_16x16 without
    // residual leave the same one). Set for each macroblock before its
    // samples are written, so a picture that fails part way leaves it true.
    uint8_t* unchangedMbs;
    PlaneSet refPlanes;
    PlaneSet curPlanes;
    uint8_t* halfPelH; // owned: one allocation holding all three planes
    uint8_t* halfPelV;
    uint8_t* halfPelHV;
    // The half-sample planes are built from refPlanes when the first vector
    // with a fraction needs them, not after every picture: streams of
    // whole-sample vectors never pay for them. Set when a new reference
    // asks for them (kOptionHalfPelPlanes), cleared once built.
    uint8_t halfPelPending;
    int32_t sizeCode;
    int16_t picWidth;
    int16_t picHeight;
    int16_t paddedWidth;
    int16_t paddedHeight;
    int16_t outLumaStride;
    int16_t outChromaStride;
    int16_t lumaStride;
    int16_t chromaStride;
    int16_t qp;
    int16_t chromaQp;
    int16_t mbWidth;
    int16_t mbHeight;
    int16_t mbStride;
    MbRecord curMb;
    int16_t mbIndex;
    uint8_t* mbLumaDst;
    uint8_t* mbCbDst;
    uint8_t* mbCrDst;

    // Macroblock working state, rewritten by enterMacroblock (the levels, the
    // vectors) and loadCodedNeighbourhood (DC levels, counts, intra modes).
    // Levels are kept at their raster positions (the parser undoes the zig-zag).
    alignas(16) int16_t coeffLuma[16][16]; // by blkIdx
    alignas(16) int16_t coeffCb[4][16];    // AC at raster positions 1-15
    alignas(16) int16_t coeffCr[4][16];
    alignas(16) int16_t dcLuma[16];
    alignas(16) int16_t dcCb[4];
    alignas(16) int16_t dcCr[4];
    // The neighbour caches; their layout is drawn in neighbour_cache.h.
    int8_t modeCache[kLumaCacheRows][kCacheStride];
    uint8_t countCache[kCountCacheRows][kCacheStride];
    MotionVector mvCache[kLumaCacheRows][kCacheStride];
    alignas(16) uint8_t predLuma[16 * 16];
    alignas(16) uint8_t predCb[8 * 8];
    alignas(16) uint8_t predCr[8 * 8];
    alignas(16) uint8_t interPredLuma[16 * 16];

    BitReader* bitReader; // owned
    uint32_t options;
    int32_t sliceType;
    int32_t mbSkipRun;
    PlaneSet outPlanes;
    int32_t deblockEnable;
    PlaneSet outCopy; // owned: one allocation at its y pointer
    uint16_t areaMask;
    uint16_t areaValue[2];
    uint8_t motionRecordSeen;
    uint8_t motionFlag;
    uint8_t* areaData; // owned: 512 bytes, block j at 256 x j
    ErrorHandler* errorHandler;
};

// Bit 3 of options: build the half-sample planes after each picture.
constexpr uint32_t kOptionHalfPelPlanes = 0x08;
constexpr uint32_t kDefaultOptions = 0x18;

// Numeric codes passed to raiseError; each names the check that failed.
enum DecodeErrorCode : int {
    kErrorWidthCode = 4113,
    kErrorHeightCode = 4114,
    kErrorSliceHeader = 4105, // first_mb_in_slice, or a skip in an unsupported slice
    kErrorQpRange = 4115,     // slice qp outside 0-51
    kErrorSliceType = 4116,   // slice type other than P and I
    kErrorIntra16x16Mode = 4096,
    kErrorIntra4x4Mode = 4097,
    kErrorChromaPredMode = 4098,
    kErrorMbSyntax = 4196,    // mb_type in P, chroma mode, Intra_16x16 mb_qp_delta
    kErrorIntraMbType = 5106, // mb_type above 25 in an I slice
    kErrorPcm = 5107,         // I_PCM is outside the supported subset
    kErrorCbpIntra = 5116,
    kErrorCbpInter = 5126,
    kErrorCoeffToken0 = 9306,
    kErrorCoeffToken2 = 9296,
    kErrorCoeffToken4 = 9226,
    kErrorCoeffToken8 = 9156,
    kErrorLevelPrefix = 9396,
    kErrorTotalZeros = 9406,
    kErrorTooManyCoeffs = 9407, // total_zeros + TotalCoeff beyond the block
    kErrorRunBefore = 9666,
    kErrorRunTooLong = 9667, // run_before beyond the zeros left
    kErrorExpGolomb = 9700,  // more than 31 leading zero bits
    kErrorPastEnd = 9701,    // a macroblock read beyond the picture payload
};

// Unlinks the innermost error handler and unwinds to it. Never returns.
[[noreturn]] void raiseError(DecoderContext* decoder, int code);

// Thrown by raiseError; caught only by the code that installed the handler,
// so nothing crosses the library's C boundary.
struct DecodeError {
    int code;
};

// Links a handler into decoder->errorHandler for the lifetime of the scope;
// a normal exit unlinks it, a raised error has already unlinked it.
class ErrorScope {
public:
    explicit ErrorScope(DecoderContext* decoder) : m_decoder(decoder) {
        m_handler.previous = decoder->errorHandler;
        decoder->errorHandler = &m_handler;
    }
    ~ErrorScope() {
        if (m_decoder->errorHandler == &m_handler)
            m_decoder->errorHandler = m_handler.previous;
    }
    ErrorScope(const ErrorScope&) = delete;
    ErrorScope& operator=(const ErrorScope&) = delete;

private:
    DecoderContext* m_decoder;
    ErrorHandler m_handler;
};

} // namespace talvik
