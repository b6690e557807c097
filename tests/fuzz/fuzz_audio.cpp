// The audio pipe's decoders on arbitrary blocks: G.711, G.723-24, ADPCM and
// an unknown tag (which plays as G.711), switching codec between blocks, with
// silence of the current codec made in between. Every decoded block must be
// readable in full and no decoder may read past the block it was given.
#include "player/audio/pipe_sound.h"
#include "player/audio/virtual_wave_out.h"
#include "player/engine/recording_format.h"
#include "tests/fuzz/fuzz_chunks.h"

#include <cstdint>
#include <cstdlib>
#include <memory>

namespace {

constexpr size_t kMaxBlocks = 8;
constexpr uint32_t kTags[4] = {corvexa::kAudioTagG711, corvexa::kAudioTagG723,
                               corvexa::kAudioTagAdpcm, 0x12345678};

unsigned readAll(const corvexa::PcmBlock& pcm) {
    if (pcm.length > 0 && !pcm.samples)
        std::abort();
    unsigned sum = 0;
    for (size_t i = 0; i < pcm.length / 2; ++i)
        sum += static_cast<uint16_t>(pcm.samples[i]);
    return sum;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // One pipe for the whole run: it owns an output thread. Closing the codec
    // after each input makes every input start from fresh codec state.
    static corvexa::CPipeSound pipe(std::make_shared<corvexa::VirtualWaveOut>());
    const auto input = corvexa::fuzz::splitChunks(data, size, kMaxBlocks);
    volatile unsigned sink = 0;
    for (size_t i = 0; i < input.chunks.size(); ++i) {
        const auto block = input.chunks[i];
        // Two option bits per block choose its codec, repeating every four blocks.
        const uint32_t tag = kTags[(input.options >> (2 * (i % 4))) & 3];
        sink = sink + readAll(pipe.DecodeAudioBlock(block.data(), block.size(), tag));
        // Silence lengths from 0 up to a little more than a device buffer.
        const size_t silenceBytes = (block.size() * 7) % 2100;
        sink = sink + readAll(pipe.MakeSilence(silenceBytes));
    }
    pipe.CloseAudioCodec();
    return 0;
}
