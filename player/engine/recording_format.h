// Byte layout of .msd recordings and bounds-checked readers over a loaded buffer.
//
// All values are little-endian and all offsets are absolute positions in the
// file (and so in the buffer that holds it). A link of 0 or less names no
// record: the header occupies offset 0. Every reader checks that the whole
// record lies inside the valid data; a record that does not fit is reported
// as not available (std::nullopt), never read past the loaded bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>

namespace corvexa {

constexpr uint32_t kFileMagic = 0x00001234;
constexpr uint32_t kRecordMagic = 0x00009999;

constexpr size_t kRecordingHeaderSize = 492;
constexpr size_t kHeaderCopySize = 88; // the part of the header a panel keeps
// The camera's device name: NUL-padded bytes at this offset of the header,
// inside the part a panel keeps.
constexpr size_t kHeaderDeviceNameOffset = 4;
constexpr size_t kHeaderDeviceNameBytes = 40;
constexpr size_t kSecondRecordSize = 44;
constexpr size_t kVideoFrameHeaderSize = 28;
constexpr size_t kAudioFrameHeaderSize = 16;
constexpr int kSeekIndexCapacity = 100;

constexpr uint32_t kVideoTagMpeg4 = 9;
constexpr uint32_t kVideoTagH264 = 16;
constexpr uint32_t kVideoTagTalvik = 0x34363248; // the bytes "H264"
constexpr uint32_t kAudioTagG723 = 0x33323747;   // the bytes "G723"
constexpr uint32_t kAudioTagAdpcm = 0x4d435041;  // the bytes "APCM"
constexpr uint32_t kAudioTagG711 = 0x31313747;   // the bytes "G711"; any unknown tag plays as G.711

// Field offsets inside the file header.
namespace header_field {
constexpr size_t kMagic = 0;
constexpr size_t kIndexSpan = 44;
constexpr size_t kVideoCodecTag = 52;
constexpr size_t kWidth = 60;
constexpr size_t kHeight = 62;
constexpr size_t kAudioCodecTag = 64;
constexpr size_t kStartTime = 76;
constexpr size_t kFirstSecond = 80;
constexpr size_t kLastSecond = 84;
constexpr size_t kIndexCount = 88;
constexpr size_t kSeekIndex = 92; // kSeekIndexCapacity 32-bit offsets
} // namespace header_field

// Field offsets inside a second record.
namespace second_field {
constexpr size_t kMagic = 0;
constexpr size_t kTime = 4;
constexpr size_t kFirstVideo = 12;
constexpr size_t kLastVideo = 16;
constexpr size_t kFirstAudio = 20;
constexpr size_t kLastAudio = 24;
constexpr size_t kNextSecond = 36;
constexpr size_t kPreviousSecond = 40;
} // namespace second_field

// Field offsets inside a video frame record's header.
namespace video_field {
constexpr size_t kMagic = 0;
constexpr size_t kLength = 4;
constexpr size_t kOrderValue = 8;
constexpr size_t kMilliseconds = 14;
constexpr size_t kFrameType = 16;
constexpr size_t kNextVideo = 20;
} // namespace video_field

// Field offsets inside an audio frame record's header.
namespace audio_field {
constexpr size_t kMagic = 0;
constexpr size_t kLength = 6;
constexpr size_t kNextAudio = 8;
} // namespace audio_field

constexpr uint8_t kKeyFrameType = 2;
// A frame header found by scanning is believed only within these bounds.
constexpr uint8_t kMaxPlausibleFrameType = 9;
constexpr uint16_t kMaxPlausibleMilliseconds = 1000;
constexpr uint32_t kMaxVideoPayload = 512000;          // what valid files respect
constexpr uint32_t kMaxWalkableVideoLength = 0x100000; // what the walk accepts
constexpr uint32_t kMaxFirstSecondOffset = 0x100000;
constexpr uint32_t kMinSecondTime = 0x540d281c; // 2014-09-08 03:53:00 UTC
constexpr uint32_t kMaxSecondTime = 0x7d421918; // 2036-08-04 17:30:00 UTC

inline uint16_t loadLe16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t loadLe32(const uint8_t* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline int32_t loadLe32s(const uint8_t* p) {
    return static_cast<int32_t>(loadLe32(p));
}

// A link field names a record only when it is positive.
inline bool isLink(int64_t offset) {
    return offset > 0;
}

// The valid bytes of a loaded recording. Readers never look past data + length.
struct RecordingView {
    const uint8_t* data = nullptr;
    uint64_t length = 0;

    // True when [offset, offset + size) lies inside the data. A record that
    // ends exactly at the end of the data is complete.
    bool fits(int64_t offset, uint64_t size) const {
        return offset >= 0 && static_cast<uint64_t>(offset) <= length &&
               size <= length - static_cast<uint64_t>(offset);
    }
    std::optional<uint32_t> u32(int64_t offset) const {
        if (!fits(offset, 4))
            return std::nullopt;
        return loadLe32(data + offset);
    }
};

struct RecordingHeader {
    uint32_t magic = 0;
    char deviceName[kHeaderDeviceNameBytes] = {};
    uint32_t indexSpan = 0;
    uint32_t videoCodecTag = 0;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t audioCodecTag = 0;
    uint32_t startTime = 0;
    uint32_t firstSecond = 0;
    uint32_t lastSecond = 0;
    uint32_t indexCount = 0;
    uint32_t seekIndex[kSeekIndexCapacity] = {};

    // Index entries that may be read: the count, but never more than the 100 that exist.
    int usableIndexCount() const {
        return indexCount > static_cast<uint32_t>(kSeekIndexCapacity)
                   ? kSeekIndexCapacity
                   : static_cast<int>(indexCount);
    }
};

struct SecondRecord {
    int64_t offset = 0; // where this record lies in the data
    uint32_t magic = 0;
    uint32_t time = 0;
    int32_t firstVideo = -1;
    int32_t lastVideo = -1;
    int32_t firstAudio = -1;
    int32_t lastAudio = -1;
    int32_t nextSecond = -1;
    int32_t previousSecond = -1;
};

struct VideoFrameRecord {
    int64_t offset = 0;
    uint32_t magic = 0;
    uint32_t length = 0;
    uint32_t orderValue = 0;
    uint16_t milliseconds = 0;
    uint8_t frameType = 0;
    int32_t nextVideo = 0;
    // Payload bytes; present only when the record and its payload fit the data.
    const uint8_t* payload = nullptr;
};

struct AudioFrameRecord {
    int64_t offset = 0;
    uint32_t magic = 0;
    uint16_t length = 0;
    int32_t nextAudio = 0;
    const uint8_t* payload = nullptr;
};

// Parses the 492-byte header; nullopt when the data is shorter than that.
inline std::optional<RecordingHeader> readRecordingHeader(const RecordingView& v) {
    if (!v.fits(0, kRecordingHeaderSize))
        return std::nullopt;
    const uint8_t* p = v.data;
    RecordingHeader h;
    h.magic = loadLe32(p + header_field::kMagic);
    std::memcpy(h.deviceName, p + kHeaderDeviceNameOffset, sizeof h.deviceName);
    h.indexSpan = loadLe32(p + header_field::kIndexSpan);
    h.videoCodecTag = loadLe32(p + header_field::kVideoCodecTag);
    h.width = loadLe16(p + header_field::kWidth);
    h.height = loadLe16(p + header_field::kHeight);
    h.audioCodecTag = loadLe32(p + header_field::kAudioCodecTag);
    h.startTime = loadLe32(p + header_field::kStartTime);
    h.firstSecond = loadLe32(p + header_field::kFirstSecond);
    h.lastSecond = loadLe32(p + header_field::kLastSecond);
    h.indexCount = loadLe32(p + header_field::kIndexCount);
    for (int k = 0; k < kSeekIndexCapacity; ++k)
        h.seekIndex[k] = loadLe32(p + header_field::kSeekIndex + 4 * k);
    return h;
}

// Parses a second record at offset; nullopt when its 44 bytes do not fit.
// The magic is returned, not checked: callers decide what a wrong magic means.
inline std::optional<SecondRecord> readSecondRecord(const RecordingView& v, int64_t offset) {
    if (!v.fits(offset, kSecondRecordSize))
        return std::nullopt;
    const uint8_t* p = v.data + offset;
    SecondRecord r;
    r.offset = offset;
    r.magic = loadLe32(p + second_field::kMagic);
    r.time = loadLe32(p + second_field::kTime);
    r.firstVideo = loadLe32s(p + second_field::kFirstVideo);
    r.lastVideo = loadLe32s(p + second_field::kLastVideo);
    r.firstAudio = loadLe32s(p + second_field::kFirstAudio);
    r.lastAudio = loadLe32s(p + second_field::kLastAudio);
    r.nextSecond = loadLe32s(p + second_field::kNextSecond);
    r.previousSecond = loadLe32s(p + second_field::kPreviousSecond);
    return r;
}

// Parses a video frame record's 28-byte header at offset; nullopt when it does
// not fit. payload is set only when the payload fits too.
inline std::optional<VideoFrameRecord> readVideoFrameRecord(const RecordingView& v,
                                                            int64_t offset) {
    if (!v.fits(offset, kVideoFrameHeaderSize))
        return std::nullopt;
    const uint8_t* p = v.data + offset;
    VideoFrameRecord r;
    r.offset = offset;
    r.magic = loadLe32(p + video_field::kMagic);
    r.length = loadLe32(p + video_field::kLength);
    r.orderValue = loadLe32(p + video_field::kOrderValue);
    r.milliseconds = loadLe16(p + video_field::kMilliseconds);
    r.frameType = p[video_field::kFrameType];
    r.nextVideo = loadLe32s(p + video_field::kNextVideo);
    if (v.fits(offset + static_cast<int64_t>(kVideoFrameHeaderSize), r.length))
        r.payload = p + kVideoFrameHeaderSize;
    return r;
}

// Parses an audio frame record's 16-byte header at offset; nullopt when it does
// not fit. payload is set only when the payload fits too.
inline std::optional<AudioFrameRecord> readAudioFrameRecord(const RecordingView& v,
                                                            int64_t offset) {
    if (!v.fits(offset, kAudioFrameHeaderSize))
        return std::nullopt;
    const uint8_t* p = v.data + offset;
    AudioFrameRecord r;
    r.offset = offset;
    r.magic = loadLe32(p + audio_field::kMagic);
    r.length = loadLe16(p + audio_field::kLength);
    r.nextAudio = loadLe32s(p + audio_field::kNextAudio);
    if (v.fits(offset + static_cast<int64_t>(kAudioFrameHeaderSize), r.length))
        r.payload = p + kAudioFrameHeaderSize;
    return r;
}

// --- Scanning damaged data ------------------------------------------------
// Where links cannot be trusted, the walk looks for records by their bytes.
// Every record begins with the record magic, whose first two bytes are 99 99.

// The first position at or after from where the bytes 99 99 begin, or -1.
inline int64_t findRecordMark(const RecordingView& v, int64_t from) {
    const int64_t length = static_cast<int64_t>(v.length);
    for (int64_t q = from < 0 ? 0 : from; q + 1 < length;) {
        const void* hit = std::memchr(v.data + q, 0x99, static_cast<size_t>(length - q - 1));
        if (!hit)
            return -1;
        q = static_cast<const uint8_t*>(hit) - v.data;
        if (v.data[q + 1] == 0x99)
            return q;
        ++q;
    }
    return -1;
}

// The time field of a second record that would begin at offset, if it fits.
inline std::optional<uint32_t> secondTimeAt(const RecordingView& v, int64_t offset) {
    return v.u32(offset + static_cast<int64_t>(second_field::kTime));
}

// The first of count positions from `from` that holds a plausible video frame
// header (the 99 99 mark, a length of at most kMaxVideoPayload, a frame type
// and milliseconds within bounds) whose payload lies wholly inside the data:
// a frame that does not fit could never be shown. -1 when there is none.
inline int64_t findPlausibleVideoFrame(const RecordingView& v, int64_t from, int64_t count) {
    const int64_t end = from + count;
    for (int64_t q = findRecordMark(v, from); q >= 0 && q < end; q = findRecordMark(v, q + 1)) {
        const auto frame = readVideoFrameRecord(v, q);
        if (frame && frame->length <= kMaxVideoPayload &&
            frame->frameType <= kMaxPlausibleFrameType &&
            frame->milliseconds <= kMaxPlausibleMilliseconds && frame->payload)
            return q;
    }
    return -1;
}

} // namespace corvexa
