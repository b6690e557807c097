/*
 * Gives the tests their reference: the encoded audio blocks of a recording, gathered by following
 * the file offsets in its records, and the samples those blocks decode to without the pipe. The
 * first function's result is the second's input, and the codec tag it carries picks the decoder.
 */
#include "tests/player/audio/recording_audio.h"

#include <fstream>
#include <iterator>

#include "common/adpcm.h"
#include "common/g723_24.h"
#include "player/audio/pipe_sound.h"
#include "player/engine/recording_format.h"
#include "talvik/include/talvik.h"

namespace corvexa::test {

RecordingAudio readRecordingAudio(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(file)), {});
    const RecordingView view{bytes.data(), bytes.size()};
    RecordingAudio audio;
    const auto header = readRecordingHeader(view);
    if (!header)
        return audio;
    audio.codecTag = header->audioCodecTag;
    int64_t second = header->firstSecond;
    // Each second links to its first audio block and to the next second, each block to the next
    // one. An offset must be greater than the last, so a link of 0 ends the chain and a bad one
    // cannot loop. A block that cannot be read ends only its own second.
    while (second > 0) {
        const auto record = readSecondRecord(view, second);
        if (!record || record->magic != kRecordMagic)
            break;
        for (int64_t at = record->firstAudio; at > 0;) {
            const auto block = readAudioFrameRecord(view, at);
            if (!block || !block->payload)
                break;
            audio.blocks.emplace_back(block->payload, block->payload + block->length);
            if (block->nextAudio <= at)
                break;
            at = block->nextAudio;
        }
        if (record->nextSecond <= second)
            break;
        second = record->nextSecond;
    }
    return audio;
}

std::vector<int16_t> decodeDirectly(const RecordingAudio& audio, int silenceBuffers) {
    std::vector<int16_t> pcm;
    auto append = [&pcm](const std::vector<int16_t>& samples, int count) {
        pcm.insert(pcm.end(), samples.begin(), samples.begin() + count);
    };
    constexpr int kBufferSamples = 1000;
    if (audio.codecTag == kAudioTagG723) {
        g723_24_state* state = g723_24_initialize();
        for (const auto& block : audio.blocks) {
            std::vector<int16_t> out(block.size() * 8 / 3 + 8);
            append(out, g723_24_decode(state, out.data(), block.data(), int(block.size()),
                                       int(2 * out.size())));
        }
        const std::vector<uint8_t> filler(375, CPipeSound::kG723SilenceByte);
        for (int i = 0; i < silenceBuffers; ++i) {
            // The filler goes through the same state as the blocks, so the silence continues from
            // the last of them. 375 bytes give 1000 samples, one whole buffer.
            std::vector<int16_t> out(kBufferSamples, 0);
            g723_24_decode(state, out.data(), filler.data(), int(filler.size()),
                           2 * kBufferSamples);
            append(out, kBufferSamples);
        }
        g723_24_close(state);
        // Returns here because the G.723 silence is already decoded; the zeros added at the end
        // are for the other codecs.
        return pcm;
    }
    if (audio.codecTag == kAudioTagAdpcm) {
        adpcm_state* state = adpcm_dec_init(20);
        for (const auto& block : audio.blocks) {
            std::vector<int16_t> out(block.size() * 2);
            append(out, adpcm_decode(state, out.data(), block.data(), int(block.size()),
                                     int(2 * out.size())));
        }
        adpcm_close(state);
    } else {
        // Any other tag is decoded as G.711, one sample a byte, with no state to keep between
        // blocks.
        for (const auto& block : audio.blocks) {
            std::vector<int16_t> out(block.size());
            ulaw2linear_blk(block.data(), out.data(), int(block.size()));
            append(out, int(out.size()));
        }
    }
    pcm.resize(pcm.size() + size_t(silenceBuffers) * kBufferSamples, 0);
    return pcm;
}

} // namespace corvexa::test
