/*
 * Copies a finished recording's seconds to a new file over and over. splitIntoSeconds cuts the
 * source into one block per second and lists where each block holds links. writeRepeatedRecording
 * then writes the blocks in turn, adding to their links the distance each block has moved. The
 * last second's next link and the header depend on where the writing stopped, so they are patched
 * by seeking back once the loop ends.
 */
#include "tools/msdwriter/msd_repeat.h"

#include "player/engine/recording_format.h"
#include "tools/msdwriter/msd_writer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace corvexa::msd {

namespace {

void putLe32(uint8_t* p, uint32_t value) {
    for (int k = 0; k < 4; ++k)
        p[k] = static_cast<uint8_t>(value >> (8 * k));
}

// A link field of a record copied by delta bytes: moved when it names a record.
void moveLink(uint8_t* field, int64_t delta) {
    // The sum is taken in 64 bits, and delta may be negative when a block moves towards the start.
    // A link of 1100 in a block copied from 1000 to 5000 becomes 5100. Values that isLink rejects
    // keep their bytes, so end markers survive.
    const int32_t link = loadLe32s(field);
    if (isLink(link))
        putLe32(field, static_cast<uint32_t>(link + delta));
}

// One second of the source: its block of bytes and where its links lie,
// relative to the block's start.
struct SourceSecond {
    int64_t offset = 0;
    std::vector<uint8_t> block;
    uint32_t time = 0;
    std::vector<size_t> links; // fields moved with the block (frame and audio chains)
};

// Works in two passes, because a block ends where the next second starts and that is known only
// after the chain has been walked. A record that can't be read or has the wrong magic ends the
// walk, and the seconds found before it are still used.
std::vector<SourceSecond> splitIntoSeconds(const RecordingView& v) {
    std::vector<SourceSecond> seconds;
    const auto header = readRecordingHeader(v);
    if (!header)
        return seconds;
    std::vector<int64_t> starts;
    for (int64_t at = header->firstSecond; isLink(at);) {
        const auto second = readSecondRecord(v, at);
        if (!second || second->magic != kRecordMagic)
            break;
        starts.push_back(at);
        // Offsets must grow, or a link pointing back would make this loop endless.
        if (second->nextSecond <= at)
            break;
        at = second->nextSecond;
    }
    for (size_t k = 0; k < starts.size(); ++k) {
        const int64_t begin = starts[k];
        // The last block runs to the end of the source, so it takes in whatever follows its last
        // frame.
        const int64_t end = k + 1 < starts.size() ? starts[k + 1] : static_cast<int64_t>(v.length);
        // The dereference relies on the first pass, which read this same offset successfully.
        const SecondRecord second = *readSecondRecord(v, begin);
        SourceSecond out;
        out.offset = begin;
        out.time = second.time;
        out.block.assign(v.data + begin, v.data + end);
        const auto inBlock = [&](int64_t at) { return at >= begin && at < end; };
        // These four are listed even in a second without video or audio, since moveLink skips a
        // field that holds no link.
        for (size_t field : {second_field::kFirstVideo, second_field::kLastVideo,
                             second_field::kFirstAudio, second_field::kLastAudio})
            out.links.push_back(field);
        for (int64_t at = second.firstVideo; isLink(at) && inBlock(at);) {
            const auto frame = readVideoFrameRecord(v, at);
            if (!frame)
                break;
            // Stored relative to the block, so it holds for every copy: a frame at 1100 in a block
            // starting at 1000 gives 100 + kNextVideo.
            out.links.push_back(static_cast<size_t>(at - begin) + video_field::kNextVideo);
            if (frame->nextVideo <= at)
                break;
            at = frame->nextVideo;
        }
        for (int64_t at = second.firstAudio; isLink(at) && inBlock(at);) {
            const auto audio = readAudioFrameRecord(v, at);
            if (!audio)
                break;
            out.links.push_back(static_cast<size_t>(at - begin) + audio_field::kNextAudio);
            if (audio->nextAudio <= at)
                break;
            at = audio->nextAudio;
        }
        seconds.push_back(std::move(out));
    }
    return seconds;
}

} // namespace

RepeatedRecording writeRepeatedRecording(std::span<const uint8_t> source, const std::string& path,
                                         uint64_t targetBytes) {
    const RecordingView v{source.data(), source.size()};
    const std::vector<SourceSecond> seconds = splitIntoSeconds(v);
    if (seconds.empty())
        return {};
    const uint64_t limit = std::min<uint64_t>(targetBytes, uint64_t{INT32_MAX});
    // The + 1 keeps copies from sharing a time: seconds 100 to 159 give a span of 60, so the
    // second copy starts at 160.
    const uint32_t timeSpan = seconds.back().time - seconds.front().time + 1;

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return {};
    std::vector<uint8_t> header(source.begin(), source.begin() + kRecordingHeaderSize);
    // Written now only to take up its space; the final header overwrites it at the end.
    bool ok = std::fwrite(header.data(), 1, header.size(), file) == header.size();

    std::vector<int64_t> offsets;
    int64_t at = kRecordingHeaderSize;
    std::vector<uint8_t> block;
    for (uint64_t copy = 0; ok; ++copy) {
        bool full = false;
        for (const SourceSecond& s : seconds) {
            // Checked before writing, so the file ends on a whole second. If not even the first
            // block fits, offsets stays empty and the call fails.
            if (static_cast<uint64_t>(at) + s.block.size() > limit) {
                full = true;
                break;
            }
            const int64_t delta = at - s.offset;
            // Starts again from the source bytes, because delta is measured from the source offset
            // and not from the previous copy.
            block = s.block;
            for (size_t field : s.links)
                moveLink(block.data() + field, delta);
            putLe32(block.data() + second_field::kTime,
                    s.time + static_cast<uint32_t>(copy) * timeSpan);
            putLe32(block.data() + second_field::kPreviousSecond,
                    offsets.empty() ? 0 : static_cast<uint32_t>(offsets.back()));
            // The next second follows at once; the last one's link is cut below.
            putLe32(block.data() + second_field::kNextSecond,
                    static_cast<uint32_t>(at + static_cast<int64_t>(block.size())));
            ok = std::fwrite(block.data(), 1, block.size(), file) == block.size();
            if (!ok)
                break;
            offsets.push_back(at);
            at += static_cast<int64_t>(block.size());
        }
        if (full)
            break;
    }
    if (ok && !offsets.empty()) {
        uint8_t noLink[4];
        putLe32(noLink, 0xffffffffu);
        ok = std::fseek(file, static_cast<long>(offsets.back() + second_field::kNextSecond),
                        SEEK_SET) == 0 &&
             std::fwrite(noLink, 1, 4, file) == 4;
        // About 100 spans over the file, as a camera sizes its index.
        const uint32_t span = static_cast<uint32_t>(at / kSeekIndexCapacity + 1);
        // The + 1 in span keeps it above zero and makes kSeekIndexCapacity spans reach past the
        // end of the file.
        const std::vector<uint32_t> index = buildSeekIndex(offsets, span);
        putLe32(header.data() + header_field::kFirstSecond, kRecordingHeaderSize);
        putLe32(header.data() + header_field::kLastSecond, static_cast<uint32_t>(offsets.back()));
        putLe32(header.data() + header_field::kIndexSpan, span);
        putLe32(header.data() + header_field::kIndexCount, static_cast<uint32_t>(index.size()));
        // Clears the source's own entries, which could otherwise remain behind a shorter new
        // index.
        std::memset(header.data() + header_field::kSeekIndex, 0, 4 * kSeekIndexCapacity);
        for (size_t k = 0; k < index.size(); ++k)
            putLe32(header.data() + header_field::kSeekIndex + 4 * k, index[k]);
        ok = ok && std::fseek(file, 0, SEEK_SET) == 0 &&
             std::fwrite(header.data(), 1, header.size(), file) == header.size();
    }
    // fclose comes first so that the file is closed on failure too, and because buffered bytes may
    // fail to reach the disk only here.
    ok = std::fclose(file) == 0 && ok && !offsets.empty();
    if (!ok) {
        std::remove(path.c_str());
        return {};
    }
    return {static_cast<uint64_t>(at), offsets.size()};
}

} // namespace corvexa::msd
