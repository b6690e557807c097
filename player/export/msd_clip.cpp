/*
 * Builds a smaller recording in memory from the records of a cut. Records are copied from the
 * source in order, and their links, which are offsets into the source file, are replaced by
 * offsets into the clip. A link can be filled in only when the record it names has been placed, so
 * each new record is first marked as the end of its chain and patched when its successor arrives.
 * The header comes first but is completed last, once the offsets of all seconds are known.
 */
#include "player/export/msd_clip.h"

#include "tools/msdwriter/msd_writer.h"

#include <algorithm>
#include <cstring>

namespace corvexa::exporting {

namespace {

constexpr uint32_t kNoLink = 0xffffffffu; // what the cameras write for "no record"

// Overwrites four bytes already in the buffer, lowest first: 0x12345678 becomes 78 56 34 12. It
// does not grow the buffer, so the record must have been appended before.
void putLe32(std::vector<uint8_t>& bytes, size_t at, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        bytes[at + k] = static_cast<uint8_t>(value >> (8 * k));
}

// A record of the source to copy, with where its link to the next record of
// its chain lies inside it.
struct Piece {
    int64_t offset;
    size_t size;
    size_t linkField;
    bool video;
};

} // namespace

// The cut must come from this same source, since its offsets are used to copy from it, and must
// hold at least one second.
std::vector<uint8_t> buildMsdClip(const RecordingView& source, const RecordingCut& cut) {
    size_t total = kRecordingHeaderSize;
    for (const CutSecond& s : cut.seconds) {
        total += kSecondRecordSize;
        for (const VideoFrameRecord& f : s.video)
            total += kVideoFrameHeaderSize + f.length;
        for (const AudioFrameRecord& a : s.audio)
            total += kAudioFrameHeaderSize + a.length;
    }
    std::vector<uint8_t> out;
    out.reserve(total); // one allocation: a clip can be gigabytes
    out.assign(source.data, source.data + kRecordingHeaderSize);
    std::vector<int64_t> secondOffsets;
    int64_t previousSecond = -1;
    for (const CutSecond& s : cut.seconds) {
        const size_t secondAt = out.size();
        out.insert(out.end(), source.data + s.second.offset,
                   source.data + s.second.offset + kSecondRecordSize);
        if (previousSecond >= 0)
            putLe32(out, static_cast<size_t>(previousSecond) + second_field::kNextSecond,
                    static_cast<uint32_t>(secondAt));
        // The two ends differ: the first second's backward link is 0, while the last second's
        // forward link stays kNoLink.
        putLe32(out, secondAt + second_field::kPreviousSecond,
                previousSecond >= 0 ? static_cast<uint32_t>(previousSecond) : 0);
        putLe32(out, secondAt + second_field::kNextSecond, kNoLink);

        // The second's records in their source order, so video and sound stay interleaved.
        std::vector<Piece> pieces;
        for (const VideoFrameRecord& f : s.video)
            pieces.push_back(
                {f.offset, kVideoFrameHeaderSize + f.length, video_field::kNextVideo, true});
        for (const AudioFrameRecord& a : s.audio)
            pieces.push_back(
                {a.offset, kAudioFrameHeaderSize + a.length, audio_field::kNextAudio, false});
        std::sort(pieces.begin(), pieces.end(),
                  [](const Piece& a, const Piece& b) { return a.offset < b.offset; });
        // Offsets in the clip, indexed 1 for video and 0 for sound; -1 means the chain has no
        // record yet.
        int64_t lastOf[2] = {-1, -1}; // [video] the previous record of each chain in the clip
        uint32_t firstOf[2] = {kNoLink, kNoLink};
        for (const Piece& p : pieces) {
            const size_t at = out.size();
            out.insert(out.end(), source.data + p.offset, source.data + p.offset + p.size);
            // The copied link still holds a source offset, perhaps of a record outside the cut.
            // For video, sound, video, the first record ends up pointing at the third, and the
            // other two keep kNoLink.
            putLe32(out, at + p.linkField, kNoLink);
            const int chain = p.video ? 1 : 0;
            if (lastOf[chain] >= 0)
                putLe32(out, static_cast<size_t>(lastOf[chain]) + p.linkField,
                        static_cast<uint32_t>(at));
            else
                firstOf[chain] = static_cast<uint32_t>(at);
            lastOf[chain] = static_cast<int64_t>(at);
        }
        // A chain without records gets kNoLink as both first and last, so a second without sound
        // does not keep the source's audio offsets.
        putLe32(out, secondAt + second_field::kFirstVideo, firstOf[1]);
        putLe32(out, secondAt + second_field::kLastVideo,
                lastOf[1] >= 0 ? static_cast<uint32_t>(lastOf[1]) : kNoLink);
        putLe32(out, secondAt + second_field::kFirstAudio, firstOf[0]);
        putLe32(out, secondAt + second_field::kLastAudio,
                lastOf[0] >= 0 ? static_cast<uint32_t>(lastOf[0]) : kNoLink);
        secondOffsets.push_back(static_cast<int64_t>(secondAt));
        previousSecond = static_cast<int64_t>(secondAt);
    }

    // The header was copied whole, so these fields still describe the source until they are
    // replaced here.
    putLe32(out, header_field::kStartTime, cut.seconds.front().second.time);
    putLe32(out, header_field::kFirstSecond, static_cast<uint32_t>(secondOffsets.front()));
    putLe32(out, header_field::kLastSecond, static_cast<uint32_t>(secondOffsets.back()));
    const std::vector<uint32_t> index = msd::buildSeekIndex(secondOffsets, cut.header.indexSpan);
    putLe32(out, header_field::kIndexCount, static_cast<uint32_t>(index.size()));
    // Every slot is written, not just the used ones: those past the count become 0, which clears
    // the source's entries.
    for (int k = 0; k < kSeekIndexCapacity; ++k)
        putLe32(out, header_field::kSeekIndex + 4 * static_cast<size_t>(k),
                k < static_cast<int>(index.size()) ? index[static_cast<size_t>(k)] : 0);
    return out;
}

} // namespace corvexa::exporting
