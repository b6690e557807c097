/*
 * Makes the whole recording in memory and saves it at the end. muxRecording opens a source and an
 * encoder, encodes all pictures first and takes the length in seconds from them, then encodes
 * sound for that length. It next walks through the seconds, merging pictures and sound blocks by
 * time into the writer. Damage comes in two kinds: gaps and lost tracks are applied during that
 * walk, while the rest is done to the finished bytes just before saving.
 */
#include "tools/msdmux/recording_mux.h"

#include "tools/msdmux/media_source.h"
#include "tools/msdmux/talvik_stream.h"
#include "tools/msdwriter/audio_block_encoder.h"
#include "tools/msdwriter/msd_writer.h"

#include <algorithm>
#include <fstream>
#include <map>

namespace corvexa::msdmux {

namespace {

struct AudioBlock {
    int64_t firstSample = 0; // position in the sound, at 8000 samples per second
    std::vector<uint8_t> bytes;
};

bool contains(const std::vector<int>& list, int value) {
    return std::find(list.begin(), list.end(), value) != list.end();
}

// Seconds left out before second s by the --gap options.
uint32_t gapBefore(const std::vector<TimeGap>& gaps, int s) {
    // With gaps 2:10 and 5:3, second 2 moves by 0, second 3 by 10 and second 6 by 13, because the
    // second named in a gap stays in place itself.
    uint32_t total = 0;
    for (const TimeGap& g : gaps)
        if (s > g.afterSecond)
            total += static_cast<uint32_t>(g.seconds);
    return total;
}

// For each index the encoder provides the picture buffer, the source fills it and encode() takes
// it under that index. Finished pictures collect in done and may come out later than they went in,
// so flush() has to run before done is complete. A maxPictures of 0 or less means until the source
// ends.
bool encodePictures(MediaSource& source, VideoEncoder& encoder, int64_t maxPictures,
                    std::map<int64_t, EncodedPicture>& out, std::string& error) {
    std::vector<EncodedPicture> done;
    for (int64_t i = 0; maxPictures <= 0 || i < maxPictures; ++i) {
        AVFrame* picture = encoder.picture();
        if (!picture) {
            error = "out of memory";
            return false;
        }
        if (!source.fillPicture(i, picture))
            break;
        if (!encoder.encode(i, done)) {
            error = "the video encoder failed";
            return false;
        }
    }
    if (!encoder.flush(done)) {
        error = "the video encoder failed";
        return false;
    }
    // Keying by index puts the pictures in time order whatever order they came out in;
    // muxRecording relies on this for the merge and for finding the last picture.
    for (EncodedPicture& p : done)
        out[p.index] = std::move(p);
    return true;
}

std::vector<AudioBlock> encodeSound(MediaSource& source, msd::AudioBlockEncoder& encoder,
                                    int64_t totalSamples) {
    std::vector<AudioBlock> blocks;
    // The block size is asked of the encoder, not taken from the options, so the positions match
    // what it really encodes.
    const size_t blockSamples = encoder.samplesPerBlock();
    std::vector<int16_t> pcm(blockSamples);
    for (int64_t at = 0; at < totalSamples; at += static_cast<int64_t>(blockSamples)) {
        // The last block may be shorter: with 8000 samples in total and blocks of 3000, the third
        // one starts at 6000 and asks for 2000.
        const size_t want = static_cast<size_t>(
            std::min<int64_t>(static_cast<int64_t>(blockSamples), totalSamples - at));
        const size_t got = source.readAudio(pcm.data(), want);
        if (got == 0)
            break;
        blocks.push_back({at, encoder.encode(std::span<const int16_t>(pcm.data(), got))});
        // A short read means the sound has ended, so the partial block just added is the last.
        if (got < want)
            break;
    }
    return blocks;
}

// The order counts. The layout's offsets and an "end-N" offset refer to the full file, so cutting
// comes last, and overwrites come after the field changes so that they win where both touch the
// same bytes.
void applyDamage(const Damage& d, std::vector<uint8_t>& file, const msd::MsdLayout& layout) {
    // A second past the end of the recording is ignored.
    if (d.brokenNextSecond && static_cast<size_t>(*d.brokenNextSecond) < layout.seconds.size()) {
        const size_t s = static_cast<size_t>(*d.brokenNextSecond);
        // Stays -1 when the last second is chosen without a value, as there is no next record to
        // point into.
        int32_t link = -1;
        if (d.brokenNextValue)
            link = *d.brokenNextValue;
        else if (s + 1 < layout.seconds.size())
            link = static_cast<int32_t>(layout.seconds[s + 1] + 2); // inside a record, no magic
        msd::setNextSecondLink(file, layout.seconds[s], link);
    }
    if (d.lastSecondOffset)
        msd::setLastSecondOffset(file, d.lastSecondOffset->resolve(file.size()));
    if (d.fileMagic)
        msd::setFileMagic(file, *d.fileMagic);
    for (const ByteOverwrite& o : d.overwrites)
        msd::overwriteRange(file, o.offset, o.length, o.value);
    if (d.truncateAt)
        msd::truncateAt(file, *d.truncateAt);
}

} // namespace

// On false, error holds the reason. The counts in report are added to, not reset, so the caller
// passes a fresh one.
bool muxRecording(const MuxOptions& o, MuxReport& report, std::string& error) {
    int width = o.width, height = o.height;
    std::unique_ptr<MediaSource> source;
    if (o.synthetic) {
        // YUV 4:2:0 stores colour at half the width and height, so both must be even.
        width = evenDimension(width);
        height = evenDimension(height);
        source = o.codec == VideoCodec::Talvik ? makeGlidingSquaresSource(width, height)
                                               : makeSyntheticSource(width, height);
    } else {
        // width and height are passed by reference: a 0 comes back as the input's size, which the
        // encoder and the writer need below.
        source = openMediaFile(o.input, width, height, o.fps, error);
        if (!source)
            return false;
    }

    VideoEncoderSettings settings{o.codec,       width,           height,          o.fps,
                                  o.keyInterval, o.motionSeconds, o.motionOnChange};
    std::unique_ptr<VideoEncoder> encoder = VideoEncoder::open(settings, error);
    if (!encoder)
        return false;
    std::map<int64_t, EncodedPicture> pictures;
    // 5 seconds at 25 pictures per second give 125; a duration of 0 gives 0, which encodePictures
    // takes as no limit.
    const int64_t maxPictures = static_cast<int64_t>(o.durationSeconds) * o.fps;
    if (!encodePictures(*source, *encoder, maxPictures, pictures, error))
        return false;
    if (pictures.empty()) {
        error = "the input has no pictures";
        return false;
    }
    if (!o.originalH264.empty()) {
        std::ofstream original(o.originalH264, std::ios::binary);
        for (const auto& [index, p] : pictures)
            original.write(reinterpret_cast<const char*>(p.original.data()),
                           static_cast<std::streamsize>(p.original.size()));
        // A file that did not open leaves the stream in a failed state too, so this test covers
        // both opening and writing.
        if (!original) {
            error = "cannot write " + o.originalH264;
            return false;
        }
    }
    // Uses the last index, not the number of entries, so an index missing from the map does not
    // shorten the recording.
    const int64_t pictureCount = pictures.rbegin()->first + 1;
    // Rounds up, so a started second counts: 26 pictures at 25 per second make (26 + 24) / 25 = 2
    // seconds.
    const int seconds = static_cast<int>((pictureCount + o.fps - 1) / o.fps);

    std::unique_ptr<msd::AudioBlockEncoder> audioEncoder;
    std::vector<AudioBlock> sound;
    // audioEncoder stays null when sound is switched off or the source has none, and the writer's
    // audio tag below depends on that.
    if (o.audio != "none" && source->hasAudio()) {
        audioEncoder = msd::makeAudioEncoder(o.audio, static_cast<size_t>(o.audioBlockSamples));
        if (!audioEncoder) {
            error = "cannot write audio as " + o.audio;
            return false;
        }
        sound = encodeSound(*source, *audioEncoder,
                            static_cast<int64_t>(seconds) * msd::kAudioSampleRate);
    }

    msd::MsdWriter writer({.deviceName = o.device,
                           .videoCodecTag = encoder->codecTag(),
                           .width = static_cast<uint16_t>(width),
                           .height = static_cast<uint16_t>(height),
                           // Without sound the tag is the one cameras write by default.
                           .audioCodecTag = audioEncoder ? audioEncoder->codecTag() : kAudioTagG711,
                           .startTime = o.startTime,
                           .indexSpan = o.indexSpan});
    auto nextPicture = pictures.begin();
    auto nextBlock = sound.begin();
    for (int s = 0; s < seconds; ++s) {
        // Only the stored time jumps at a gap; s keeps counting without a break, so no pictures or
        // sound are dropped.
        writer.beginSecond(o.startTime + static_cast<uint32_t>(s) + gapBefore(o.damage.gaps, s));
        const bool keepVideo = !contains(o.damage.audioOnlySeconds, s);
        const bool keepAudio = !contains(o.damage.videoOnlySeconds, s);
        // Both ends are exclusive. For second 1 at 25 pictures per second they are picture 50 and
        // sample 16000.
        const int64_t endPicture = static_cast<int64_t>(s + 1) * o.fps;
        const int64_t endSample = static_cast<int64_t>(s + 1) * msd::kAudioSampleRate;
        // Interleave the second's pictures and sound blocks in capture order,
        // a sound block before a picture of the same moment.
        for (;;) {
            const bool pictureLeft =
                nextPicture != pictures.end() && nextPicture->first < endPicture;
            const bool blockLeft = nextBlock != sound.end() && nextBlock->firstSample < endSample;
            if (!pictureLeft && !blockLeft)
                break;
            // Milliseconds from the start of this second: picture 30 at 25 per second lies in
            // second 1 at (30 - 25) * 1000 / 25 = 200. A track with nothing left gets INT64_MAX,
            // so the other one goes first.
            const int64_t pictureMs =
                pictureLeft ? (nextPicture->first - static_cast<int64_t>(s) * o.fps) * 1000 / o.fps
                            : INT64_MAX;
            // There are 8 samples to a millisecond, so a block starting at sample 8320 lies at 40
            // ms in second 1.
            const int64_t blockMs =
                blockLeft
                    ? (nextBlock->firstSample - static_cast<int64_t>(s) * msd::kAudioSampleRate) /
                          (msd::kAudioSampleRate / 1000)
                    : INT64_MAX;
            if (blockMs <= pictureMs) {
                if (keepAudio) {
                    writer.addAudioBlock(nextBlock->bytes);
                    ++report.audioBlocks;
                }
                // Moves on even when the block is not kept; otherwise the loop would meet the same
                // block for ever. The same holds for pictures below.
                ++nextBlock;
                continue;
            }
            const EncodedPicture& p = nextPicture->second;
            if (keepVideo) {
                // A picture the writer refuses ends the whole run, before anything is written to
                // the output file.
                if (!writer.addVideoFrame(p.bytes, static_cast<uint16_t>(pictureMs),
                                          p.key ? kKeyFrameType : 0)) {
                    error = "picture " + std::to_string(p.index) + " does not fit a recording (" +
                            std::to_string(p.bytes.size()) + " bytes)";
                    return false;
                }
                ++report.videoFrames;
                report.keyFrames += p.key ? 1 : 0;
            }
            ++nextPicture;
        }
    }
    report.seconds = seconds;

    // Tells applyDamage where each second's record lies in the bytes that finish() returns.
    const msd::MsdLayout layout = writer.layout();
    std::vector<uint8_t> file = writer.finish();
    applyDamage(o.damage, file, layout);
    // Counted after the damage, so a truncated file reports its cut size.
    report.bytes = file.size();
    if (!msd::saveFile(o.output, file)) {
        error = "cannot write " + o.output;
        return false;
    }
    return true;
}

} // namespace corvexa::msdmux
