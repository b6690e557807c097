// Writes .msd recordings: a header, then one block per second holding that
// second's video frame records and audio frame records, all linked by
// absolute offsets. The whole file is built in memory; records are appended
// in the order they are added and linked into their chains as they come.
//
//     corvexa::msd::MsdWriter w({.deviceName = "Cam", .width = 64, .height = 48,
//                                .startTime = t0, .indexSpan = 4096});
//     w.beginSecond(t0);
//     w.addVideoFrame(keyFrameBytes, 0, corvexa::kKeyFrameType);
//     w.addAudioBlock(ulawBytes);
//     std::vector<uint8_t> file = w.finish();
//
// The damage helpers below break a finished file on purpose, for tests of how
// readers cope with broken recordings.
#pragma once

#include "player/engine/recording_format.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace corvexa::msd {

struct MsdHeaderInfo {
    std::string deviceName = "Camera"; // at most 39 bytes are kept
    uint32_t videoCodecTag = kVideoTagH264;
    uint16_t width = 0;
    uint16_t height = 0;
    uint32_t audioCodecTag = kAudioTagG711;
    uint32_t startTime = 0; // 0: the time of the first second
    uint32_t indexSpan = 0; // bytes per seek-index span; 0 writes no index
};

// Where the records of a written file lie, in the order they were added.
struct MsdLayout {
    std::vector<int64_t> seconds;
    std::vector<int64_t> videoFrames;
    std::vector<int64_t> audioBlocks;
};

class MsdWriter {
public:
    explicit MsdWriter(const MsdHeaderInfo& info);

    // Starts the block of the second at time (seconds since 1970). Times
    // should grow from one second to the next; a jump leaves a gap.
    void beginSecond(uint32_t time);

    // Appends a video frame record to the current second. orderValue defaults
    // to a running frame counter. False (nothing written) without a current
    // second, for a payload above kMaxVideoPayload, milliseconds above 1000,
    // a frame type of 10 or more, or a file that would outgrow 32-bit offsets.
    bool addVideoFrame(std::span<const uint8_t> payload, uint16_t milliseconds, uint8_t frameType);
    bool addVideoFrame(std::span<const uint8_t> payload, uint16_t milliseconds, uint8_t frameType,
                       uint32_t orderValue);

    // Appends an audio frame record to the current second. False without a
    // current second or for a payload above 65535 bytes.
    bool addAudioBlock(std::span<const uint8_t> payload);

    // Fills in the header's last-second offset and seek index and returns the
    // file. The writer is empty afterwards.
    std::vector<uint8_t> finish();

    const MsdLayout& layout() const { return m_layout; }
    uint64_t size() const { return m_bytes.size(); }

private:
    bool hasRoomFor(size_t recordSize) const;
    void writeSeekIndex();

    MsdHeaderInfo m_info;
    std::vector<uint8_t> m_bytes;
    MsdLayout m_layout;
    int64_t m_lastVideo = -1; // of the current second
    int64_t m_lastAudio = -1;
    uint32_t m_frameCounter = 0;
};

// The seek-index entries for a file whose second records lie at the given
// ascending offsets: entry k is the last second at or before byte (k+1) * span,
// for every span that starts before the last second; at most 100 entries.
std::vector<uint32_t> buildSeekIndex(const std::vector<int64_t>& secondOffsets, uint32_t span);

// Writes bytes to path; false (with errno set) when the file cannot be written.
bool saveFile(const std::string& path, std::span<const uint8_t> bytes);

// --- Damage, applied to finished files ---

// Keeps the first size bytes.
void truncateAt(std::vector<uint8_t>& file, uint64_t size);
// Sets bytes [offset, offset + length) to value, clipped to the file.
void overwriteRange(std::vector<uint8_t>& file, uint64_t offset, uint64_t length, uint8_t value);
// Little-endian dword and word stores, ignored when they would not fit.
void storeLe32(std::vector<uint8_t>& file, uint64_t offset, uint32_t value);
void storeLe16(std::vector<uint8_t>& file, uint64_t offset, uint16_t value);
// Replaces the file magic in the first dword.
void setFileMagic(std::vector<uint8_t>& file, uint32_t magic);
// Replaces the header's last-second offset.
void setLastSecondOffset(std::vector<uint8_t>& file, uint32_t offset);
// Replaces the next-second link of the second record at secondOffset.
void setNextSecondLink(std::vector<uint8_t>& file, int64_t secondOffset, int32_t link);
// Fills every field readers must ignore (header, second, video and audio
// records) with bytes from a seeded generator.
void scrambleUnreadFields(std::vector<uint8_t>& file, const MsdLayout& layout, uint32_t seed);

} // namespace corvexa::msd
