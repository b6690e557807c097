/*
 * Builds a recording in one growing byte vector and offers helpers that alter the finished bytes.
 * The constructor lays down the header, beginSecond opens a second, and the add methods append
 * records to it; each new record's offset is stored in the record or header field that must lead
 * to it. finish adds what is known only at the end, the last second and the seek index. Positions
 * are kept as offsets, since growing the vector can move its storage and leave pointers dangling.
 */
#include "tools/msdwriter/msd_writer.h"

#include <algorithm>
#include <cstdio>
#include <limits>
#include <random>

namespace corvexa::msd {

namespace {

// Record links are int32: the whole file must stay addressable by them.
constexpr uint64_t kMaxFileSize = std::numeric_limits<int32_t>::max();

// Storing byte by byte makes the result independent of the host's byte order and lets p be
// unaligned: 0x01020304 is stored as 04 03 02 01.
void putLe32(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}

void putLe16(uint8_t* p, uint16_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

// Second record fields.
constexpr size_t kSecondTime = 4;
constexpr size_t kSecondFirstVideo = 12;
constexpr size_t kSecondLastVideo = 16;
constexpr size_t kSecondFirstAudio = 20;
constexpr size_t kSecondLastAudio = 24;
constexpr size_t kSecondNext = 36;
constexpr size_t kSecondPrevious = 40;
// Video and audio record link fields.
constexpr size_t kVideoNext = 20;
constexpr size_t kAudioNext = 8;
// Header fields.
constexpr size_t kHeaderDeviceName = 4;
constexpr size_t kHeaderIndexSpan = 44;
constexpr size_t kHeaderVideoTag = 52;
constexpr size_t kHeaderWidth = 60;
constexpr size_t kHeaderHeight = 62;
constexpr size_t kHeaderAudioTag = 64;
constexpr size_t kHeaderStartTime = 76;
constexpr size_t kHeaderFirstSecond = 80;
constexpr size_t kHeaderLastSecond = 84;
constexpr size_t kHeaderIndexCount = 88;
constexpr size_t kHeaderSeekIndex = 92;

} // namespace

MsdWriter::MsdWriter(const MsdHeaderInfo& info) : m_info(info), m_bytes(kRecordingHeaderSize, 0) {
    uint8_t* h = m_bytes.data();
    putLe32(h, kFileMagic);
    // The name starts at byte 4, so 39 bytes end at byte 42 and byte 43 stays zero, which
    // terminates the name before the index span at 44.
    const size_t nameLength = std::min<size_t>(info.deviceName.size(), 39);
    std::copy_n(info.deviceName.data(), nameLength, h + kHeaderDeviceName);
    putLe32(h + kHeaderIndexSpan, info.indexSpan);
    putLe32(h + kHeaderVideoTag, info.videoCodecTag);
    putLe16(h + kHeaderWidth, info.width);
    putLe16(h + kHeaderHeight, info.height);
    putLe32(h + kHeaderAudioTag, info.audioCodecTag);
    putLe32(h + kHeaderStartTime, info.startTime);
    // An empty recording links to no second at all.
    putLe32(h + kHeaderFirstSecond, 0xffffffffu);
    putLe32(h + kHeaderLastSecond, 0xffffffffu);
}

// Callers pass the record header and payload together, before they append anything. A file of
// exactly kMaxFileSize bytes is still accepted.
bool MsdWriter::hasRoomFor(size_t recordSize) const {
    return m_bytes.size() + recordSize <= kMaxFileSize;
}

void MsdWriter::beginSecond(uint32_t time) {
    const int64_t at = static_cast<int64_t>(m_bytes.size());
    m_bytes.resize(m_bytes.size() + kSecondRecordSize, 0);
    // Taken after the resize, which may have moved the bytes.
    uint8_t* r = m_bytes.data() + at;
    putLe32(r, kRecordMagic);
    putLe32(r + kSecondTime, time);
    // All chains start out ended, so a second that gets no video or audio is already complete.
    // Later calls overwrite these fields as records arrive.
    for (size_t field :
         {kSecondFirstVideo, kSecondLastVideo, kSecondFirstAudio, kSecondLastAudio, kSecondNext})
        putLe32(r + field, 0xffffffffu);

    uint8_t* h = m_bytes.data();
    if (m_layout.seconds.empty()) {
        putLe32(h + kHeaderFirstSecond, static_cast<uint32_t>(at));
        // The time is filled in here because the constructor can't know the first second yet.
        if (m_info.startTime == 0)
            putLe32(h + kHeaderStartTime, time);
        // The backward chain ends in 0, unlike the forward links, which end in 0xffffffff.
        putLe32(r + kSecondPrevious, 0);
    } else {
        const int64_t previous = m_layout.seconds.back();
        putLe32(m_bytes.data() + previous + kSecondNext, static_cast<uint32_t>(at));
        putLe32(r + kSecondPrevious, static_cast<uint32_t>(previous));
    }
    m_layout.seconds.push_back(at);
    // Makes the next frame and audio block start new chains in this second instead of being linked
    // behind the previous second's records.
    m_lastVideo = -1;
    m_lastAudio = -1;
}

bool MsdWriter::addVideoFrame(std::span<const uint8_t> payload, uint16_t milliseconds,
                              uint8_t frameType) {
    return addVideoFrame(payload, milliseconds, frameType, m_frameCounter);
}

bool MsdWriter::addVideoFrame(std::span<const uint8_t> payload, uint16_t milliseconds,
                              uint8_t frameType, uint32_t orderValue) {
    // Every check comes before the first change, so a refused frame leaves the bytes, the chains
    // and the frame counter as they were.
    if (m_layout.seconds.empty() || payload.size() > kMaxVideoPayload || milliseconds > 1000 ||
        frameType >= 10 || !hasRoomFor(kVideoFrameHeaderSize + payload.size()))
        return false;
    const int64_t at = static_cast<int64_t>(m_bytes.size());
    // The record header is zeroed first; bytes that no store below touches therefore stay zero.
    m_bytes.resize(m_bytes.size() + kVideoFrameHeaderSize, 0);
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    uint8_t* r = m_bytes.data() + at;
    putLe32(r, kRecordMagic);
    putLe32(r + 4, static_cast<uint32_t>(payload.size()));
    putLe32(r + 8, orderValue);
    putLe16(r + 14, milliseconds);
    r[16] = frameType;
    putLe32(r + kVideoNext, 0xffffffffu);

    uint8_t* second = m_bytes.data() + m_layout.seconds.back();
    // The first frame of a second is entered in the second record, and each later one in the frame
    // before it. The last-video field moves on with every frame.
    if (m_lastVideo < 0)
        putLe32(second + kSecondFirstVideo, static_cast<uint32_t>(at));
    else
        putLe32(m_bytes.data() + m_lastVideo + kVideoNext, static_cast<uint32_t>(at));
    putLe32(second + kSecondLastVideo, static_cast<uint32_t>(at));
    m_lastVideo = at;
    m_layout.videoFrames.push_back(at);
    // An explicit order value also resets the running counter: after a frame with 100, the next
    // frame added without a value gets 101.
    m_frameCounter = orderValue + 1;
    return true;
}

// Works as addVideoFrame does, with a chain of its own, so audio and video records may be
// interleaved freely within a second. The payload limit comes from the 16-bit size field.
bool MsdWriter::addAudioBlock(std::span<const uint8_t> payload) {
    if (m_layout.seconds.empty() || payload.size() > 0xffff ||
        !hasRoomFor(kAudioFrameHeaderSize + payload.size()))
        return false;
    const int64_t at = static_cast<int64_t>(m_bytes.size());
    m_bytes.resize(m_bytes.size() + kAudioFrameHeaderSize, 0);
    m_bytes.insert(m_bytes.end(), payload.begin(), payload.end());
    uint8_t* r = m_bytes.data() + at;
    putLe32(r, kRecordMagic);
    putLe16(r + 6, static_cast<uint16_t>(payload.size()));
    putLe32(r + kAudioNext, 0xffffffffu);

    uint8_t* second = m_bytes.data() + m_layout.seconds.back();
    if (m_lastAudio < 0)
        putLe32(second + kSecondFirstAudio, static_cast<uint32_t>(at));
    else
        putLe32(m_bytes.data() + m_lastAudio + kAudioNext, static_cast<uint32_t>(at));
    putLe32(second + kSecondLastAudio, static_cast<uint32_t>(at));
    m_lastAudio = at;
    m_layout.audioBlocks.push_back(at);
    return true;
}

// Needs the complete list of seconds, so it runs from finish. The entries fit the header because
// buildSeekIndex stops at kSeekIndexCapacity; with an index span of 0 the count is 0.
void MsdWriter::writeSeekIndex() {
    uint8_t* h = m_bytes.data();
    const std::vector<uint32_t> index = buildSeekIndex(m_layout.seconds, m_info.indexSpan);
    putLe32(h + kHeaderIndexCount, static_cast<uint32_t>(index.size()));
    for (size_t k = 0; k < index.size(); ++k)
        putLe32(h + kHeaderSeekIndex + 4 * k, index[k]);
}

std::vector<uint8_t> MsdWriter::finish() {
    // Without seconds, the header keeps the no-link value set by the constructor.
    if (!m_layout.seconds.empty())
        putLe32(m_bytes.data() + kHeaderLastSecond, static_cast<uint32_t>(m_layout.seconds.back()));
    writeSeekIndex();
    std::vector<uint8_t> out;
    // The swap hands the bytes over without copying them. m_layout is left filled, so layout()
    // still describes the returned file and can be passed to scrambleUnreadFields.
    out.swap(m_bytes);
    m_bytes.assign(kRecordingHeaderSize, 0);
    return out;
}

// With seconds at 512, 3000 and 9000 and a span of 4096, byte 4096 gives 3000, byte 8192 gives
// 3000 again, and 12288 lies past the last second and ends the index. The offsets must ascend,
// because s only moves forward. A span boundary before the first second yields the first second.
std::vector<uint32_t> buildSeekIndex(const std::vector<int64_t>& secondOffsets, uint32_t span) {
    std::vector<uint32_t> index;
    if (span == 0 || secondOffsets.empty())
        return index;
    const int64_t last = secondOffsets.back();
    size_t s = 0;
    for (int k = 0; k < kSeekIndexCapacity; ++k) {
        const int64_t spanStart = static_cast<int64_t>(k + 1) * span;
        if (spanStart > last)
            break;
        // The last second that starts at or before this span: a forward walk
        // from it reaches every target inside the span.
        while (s + 1 < secondOffsets.size() && secondOffsets[s + 1] <= spanStart)
            ++s;
        index.push_back(static_cast<uint32_t>(secondOffsets[s]));
    }
    return index;
}

bool saveFile(const std::string& path, std::span<const uint8_t> bytes) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    // An empty file is written by opening alone; fwrite may not see a null pointer.
    const bool written =
        bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Closed even after a failed write; buffered data may fail only at this point, so its result
    // counts too.
    const bool closed = std::fclose(f) == 0;
    return written && closed;
}

void truncateAt(std::vector<uint8_t>& file, uint64_t size) {
    if (size < file.size())
        file.resize(size);
}

void overwriteRange(std::vector<uint8_t>& file, uint64_t offset, uint64_t length, uint8_t value) {
    if (offset >= file.size())
        return;
    // Capping length at the file size keeps the sum from wrapping. In a file of 100 bytes, offset
    // 90 with the largest possible length gives 190, which is then cut to 100.
    const uint64_t end = std::min<uint64_t>(file.size(), offset + std::min(length, file.size()));
    std::fill(file.begin() + static_cast<ptrdiff_t>(offset),
              file.begin() + static_cast<ptrdiff_t>(end), value);
}

void storeLe32(std::vector<uint8_t>& file, uint64_t offset, uint32_t value) {
    // Subtracting after the first test avoids offset + 4, which could wrap for a huge offset. In a
    // 10-byte file, offset 6 is the last one that fits.
    if (offset <= file.size() && file.size() - offset >= 4)
        putLe32(file.data() + offset, value);
}

void storeLe16(std::vector<uint8_t>& file, uint64_t offset, uint16_t value) {
    if (offset <= file.size() && file.size() - offset >= 2)
        putLe16(file.data() + offset, value);
}

void setFileMagic(std::vector<uint8_t>& file, uint32_t magic) {
    storeLe32(file, 0, magic);
}

void setLastSecondOffset(std::vector<uint8_t>& file, uint32_t offset) {
    storeLe32(file, kHeaderLastSecond, offset);
}

void setNextSecondLink(std::vector<uint8_t>& file, int64_t secondOffset, int32_t link) {
    // A negative offset must be dropped before the cast, which would turn it into a huge unsigned
    // one.
    if (secondOffset >= 0)
        storeLe32(file, static_cast<uint64_t>(secondOffset) + kSecondNext,
                  static_cast<uint32_t>(link));
}

// The ranges are the gaps between the fields that MsdWriter fills, such as header bytes 48 to 51
// between the index span and the video tag. The layout must belong to this file, or live fields
// would be hit. Bytes beyond the end are skipped, so a shortened file works too, and equal seeds
// give equal bytes.
void scrambleUnreadFields(std::vector<uint8_t>& file, const MsdLayout& layout, uint32_t seed) {
    std::mt19937 random(seed);
    auto scramble = [&](int64_t base, size_t field, size_t length) {
        for (size_t i = 0; i < length; ++i) {
            const uint64_t at = static_cast<uint64_t>(base) + field + i;
            if (at < file.size())
                file[at] = static_cast<uint8_t>(random());
        }
    };
    scramble(0, 48, 4);
    scramble(0, 56, 4);
    scramble(0, 68, 8);
    for (int64_t at : layout.seconds) {
        scramble(at, 8, 4);
        scramble(at, 28, 8);
    }
    for (int64_t at : layout.videoFrames) {
        scramble(at, 12, 2);
        scramble(at, 17, 3);
        scramble(at, 24, 4);
    }
    for (int64_t at : layout.audioBlocks) {
        scramble(at, 4, 2);
        scramble(at, 12, 4);
    }
}

} // namespace corvexa::msd
