// The exported interface: decoder lifetime, the record container walk with
// its value, picture and motion records, and the motion queries.
//
// A record is a header byte (bits 7-4: width of the length field, 1 to 3
// bytes; bits 3-0: kind), a little-endian payload length and the payload.
// Every read is checked against the caller's buffer before it happens.
#include "talvik/include/talvik.h"

#include "talvik/src/decoder_context.h"
#include "talvik/src/kernels.h"
#include "talvik/src/picture.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <new>

namespace talvik {
namespace {

enum RecordKind : int {
    kValueRecord = 0,
    kPictureRecord = 1,
    kMotionRecord = 2,
};

constexpr int kValueRecordBytes = 2;
constexpr size_t kAreaSlotBytes = 256;
constexpr size_t kAreaDataBytes = 2 * kAreaSlotBytes;

struct RecordHeader {
    int kind;
    size_t payloadOffset;
    size_t payloadLength;
};

// Reads the header byte and length field at pos. False when the width code
// is not 1, 2 or 3 or the length field runs past the end.
bool readRecordHeader(const uint8_t* in, size_t length, size_t pos, RecordHeader& header) {
    const int width = in[pos] >> 4;
    if (width < 1 || width > 3 || pos + 1 + width > length)
        return false;
    size_t payloadLength = 0;
    for (int i = 0; i < width; i++)
        payloadLength |= size_t{in[pos + 1 + i]} << (8 * i);
    header = {in[pos] & 0x0F, pos + 1 + width, payloadLength};
    return true;
}

uint16_t readLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// Stores one motion record. False for a record too short for its flag.
//
// A 16-bit field is taken when at least two record bytes remain at its
// position; otherwise it counts as 0, so a record may end after the mask or
// after block 0. The caller steps over the record by its declared length.
bool storeMotionRecord(DecoderContext* d, const uint8_t* payload, size_t length) {
    if (length == 0)
        return false;
    d->areaMask = 0;
    d->motionFlag = payload[0];
    if (d->motionFlag == 0)
        return true;
    if (length < 3)
        return false;
    d->areaMask = readLe16(payload + 1);
    d->areaValue[0] = d->areaValue[1] = 0;
    size_t pos = 3;
    auto takeField = [&](uint16_t& value) {
        value = 0;
        if (length - pos >= 2) {
            value = readLe16(payload + pos);
            pos += 2;
        }
    };
    for (int block = 0; block < 2 && pos < length; block++) {
        uint16_t value = 0;
        if (d->areaMask & (1u << block))
            takeField(value);
        d->areaValue[block] = value;
        uint16_t dataLength = 0;
        takeField(dataLength);
        const size_t taken = std::min<size_t>(dataLength, length - pos);
        // The slot holds 256 bytes; the rest of a longer block is skipped.
        std::memcpy(d->areaData + kAreaSlotBytes * block, payload + pos,
                    std::min(taken, kAreaSlotBytes));
        pos += taken;
    }
    return true;
}

struct WalkRules {
    bool valueRecordsByLength; // step over value records by their declared length
    bool refuseEmpty;          // a record of length 0 ends the walk
    bool refuseUnknownKinds;   // a kind other than 0, 1, 2 ends the walk
};

bool findRecord(const uint8_t* in, size_t length, int wanted, RecordHeader& found,
                const WalkRules& rules) {
    size_t pos = 0;
    while (pos < length) {
        RecordHeader header;
        if (!readRecordHeader(in, length, pos, header))
            return false;
        if (rules.refuseUnknownKinds && header.kind > kMotionRecord)
            return false;
        if (rules.refuseEmpty && header.payloadLength == 0)
            return false;
        if (header.kind == wanted) {
            found = header;
            return true;
        }
        const size_t step = header.kind == kValueRecord && !rules.valueRecordsByLength
                                ? kValueRecordBytes
                                : header.payloadLength;
        pos = header.payloadOffset + step;
    }
    return false;
}

void releaseDecoder(DecoderContext* d) {
    freePictureBuffers(d);
    freeAligned(d->bitReader);
    freeAligned(d->areaData);
    freeAligned(d);
}

} // namespace
} // namespace talvik

using namespace talvik;

extern "C" {

TALVIK_API void* talvik_open(void) {
    initKernelTable();
    auto* d = static_cast<DecoderContext*>(allocateAligned(sizeof(DecoderContext)));
    if (!d)
        return nullptr;
    std::memset(static_cast<void*>(d), 0, sizeof *d);
    d->bitReader = static_cast<BitReader*>(allocateAligned(sizeof(BitReader)));
    d->areaData = static_cast<uint8_t*>(allocateAligned(kAreaDataBytes));
    if (!d->bitReader || !d->areaData) {
        releaseDecoder(d);
        return nullptr;
    }
    std::memset(d->bitReader, 0, sizeof(BitReader));
    d->bitReader->decoder = d;
    std::memset(d->areaData, 0, kAreaDataBytes);
    d->sizeCode = -1;
    d->options = kDefaultOptions;
    return d;
}

TALVIK_API void talvik_close(void* handle) {
    if (handle)
        releaseDecoder(static_cast<DecoderContext*>(handle));
}

TALVIK_API int telmor_decodePic(void* handle, const unsigned char* in, int inLength,
                                unsigned char* out, int outStride, int* outWidth, int* outHeight,
                                int convert, unsigned char** outY, unsigned char** outU,
                                unsigned char** outV, int* outLumaStride) {
    auto* d = static_cast<DecoderContext*>(handle);
    if (!d || inLength < 0 || (inLength > 0 && !in))
        return TALVIK_FAILED;
    const size_t length = static_cast<size_t>(inLength);
    const PictureOutput output{out,  outStride, outWidth, outHeight,    convert,
                               outY, outU,      outV,     outLumaStride};
    bool motionSeen = false;
    size_t pos = 0;
    while (pos < length) {
        RecordHeader header;
        if (!readRecordHeader(in, length, pos, header))
            return TALVIK_FAILED;
        if (header.payloadLength > length - header.payloadOffset)
            return TALVIK_FAILED;
        const uint8_t* payload = in + header.payloadOffset;
        switch (header.kind) {
        case kValueRecord:
            // The value has no consumer; the walk steps over its two bytes.
            // A shorter record is malformed.
            if (header.payloadLength < kValueRecordBytes)
                return TALVIK_FAILED;
            pos = header.payloadOffset + kValueRecordBytes;
            break;
        case kPictureRecord:
            if (decodePicture(d, payload, static_cast<int32_t>(header.payloadLength), output) ==
                kPictureFailed)
                return TALVIK_FAILED;
            pos = header.payloadOffset + header.payloadLength;
            break;
        case kMotionRecord:
            if (!storeMotionRecord(d, payload, header.payloadLength))
                return TALVIK_FAILED;
            motionSeen = true;
            pos = header.payloadOffset + header.payloadLength;
            break;
        default:
            return TALVIK_FAILED;
        }
    }
    d->motionRecordSeen = motionSeen ? 1 : 0;
    return TALVIK_OK;
}

TALVIK_API int telmor_getFrameByte(const unsigned char* in, int inLength, unsigned char* outByte) {
    if (!in || inLength <= 0)
        return TALVIK_FAILED;
    RecordHeader header;
    if (!findRecord(in, static_cast<size_t>(inLength), kPictureRecord, header,
                    WalkRules{true, true, false}))
        return TALVIK_FAILED;
    if (header.payloadOffset >= static_cast<size_t>(inLength))
        return TALVIK_FAILED;
    if (outByte)
        *outByte = in[header.payloadOffset];
    return TALVIK_OK;
}

TALVIK_API int telmor_isMotionTriggered(const unsigned char* in, int inLength) {
    if (!in || inLength <= 0)
        return TALVIK_MOTION_NONE;
    const size_t length = static_cast<size_t>(inLength);
    RecordHeader header;
    if (!findRecord(in, length, kMotionRecord, header, WalkRules{false, false, true}))
        return TALVIK_MOTION_NONE;
    if (header.payloadLength <= 3 || header.payloadLength > length - header.payloadOffset)
        return TALVIK_MOTION_NONE;
    const uint8_t* payload = in + header.payloadOffset;
    if (payload[0] == 0)
        return TALVIK_MOTION_NONE;
    return readLe16(payload + 1) == 0 ? TALVIK_MOTION_NO_AREAS : TALVIK_MOTION_IN_AREAS;
}

TALVIK_API int telmor_area_get_info(void* handle, unsigned short* outMask,
                                    unsigned short outValues[2], unsigned char* outData[2]) {
    if (outMask)
        *outMask = 0;
    if (outValues)
        outValues[0] = outValues[1] = 0;
    if (outData)
        outData[0] = outData[1] = nullptr;
    auto* d = static_cast<DecoderContext*>(handle);
    if (!d || !d->motionRecordSeen)
        return TALVIK_MOTION_NO_RECORD;
    if (d->motionFlag == 0)
        return TALVIK_MOTION_NONE;
    if (d->areaMask == 0)
        return TALVIK_MOTION_NO_AREAS;
    if (outMask)
        *outMask = d->areaMask;
    int entry = 0;
    for (int block = 0; block < 2; block++) {
        if (!(d->areaMask & (1u << block)))
            continue;
        if (outValues)
            outValues[entry] = d->areaValue[block];
        if (outData)
            outData[entry] = d->areaData + kAreaSlotBytes * block;
        entry++;
    }
    return TALVIK_MOTION_IN_AREAS;
}

TALVIK_API void telmor_decodeDeblockEnable(void* handle, int enable) {
    if (handle)
        static_cast<DecoderContext*>(handle)->deblockEnable = enable;
}

} // extern "C"
