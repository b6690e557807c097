// Writes the starting corpora of the libtalvik and audio fuzz targets from our
// own encoders: libx264 pictures rewritten into picture records, and tone
// blocks from the recording writer's G.711, G.723-24 and ADPCM encoders.
//   fuzz_seeds talvik DIR | audio DIR
#include "tests/fuzz/fuzz_chunks.h"
#include "tools/msdwriter/audio_block_encoder.h"
#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

using Chunks = std::vector<std::vector<uint8_t>>;

// Replaces an existing file of that name. A failed open also returns false, since the stream stays
// in its failed state through the write.
bool writeSeed(const std::filesystem::path& dir, const std::string& name,
               const std::vector<uint8_t>& bytes) {
    std::ofstream out(dir / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out);
}

// One encoder and one transcoder serve the whole sequence, so predicted pictures follow the key
// picture they refer to. The filtered flag goes to both, which keeps their settings in agreement.
Chunks wrappedPictures(int width, int height, int qp, int count, int keyInterval, bool filtered) {
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = qp;
    settings.keyInterval = keyInterval;
    settings.deblocking = filtered;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder(filtered);
    Chunks records;
    // One access unit may yield several records; they are appended in the order the transcoder
    // returns them.
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets)
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet))
                records.push_back(wrapped.record);
    };
    for (int i = 0; i < count; ++i)
        add(encoder.encode(talvik_wrap::makeSyntheticPicture(width, height, i, 11)));
    // Without the flush, pictures the encoder was still holding would be missing from the seed.
    add(encoder.flush());
    return records;
}

bool writeTalvikSeeds(const std::filesystem::path& dir) {
    struct Stream {
        const char* name;
        int width, height, qp, count, keyInterval;
        bool filtered;
        uint8_t options; // filter and output-form bits of the fuzz target
    };
    // Sizes are whole macroblocks: 176x144 is 11 x 9. In the options, 0x03 starts with the filter
    // on and flips it halfway, 0x05 has the filter on and form (5 >> 2) & 3 = 1, planes only, and
    // 0x08 gives form 2, packed.
    const Stream streams[] = {
        {"intra_176x144", 176, 144, 30, 2, 1, false, 0x00},
        {"predicted_176x144", 176, 144, 28, 4, 4, false, 0x03},
        {"predicted_filtered_160x128", 160, 128, 34, 3, 3, true, 0x05},
        {"intra_352x288_packed", 352, 288, 40, 1, 1, false, 0x08},
    };
    for (const Stream& s : streams) {
        const Chunks records =
            wrappedPictures(s.width, s.height, s.qp, s.count, s.keyInterval, s.filtered);
        // No records counts as a failure; otherwise the seed would hold nothing but its options
        // byte.
        if (records.empty() ||
            !writeSeed(dir, s.name, corvexa::fuzz::joinChunks(s.options, records)))
            return false;
    }
    return true;
}

bool writeAudioSeeds(const std::filesystem::path& dir) {
    // The order must match the first three entries of kTags in fuzz_audio.cpp, because the index
    // becomes the codec choice in the options byte.
    const char* codecs[] = {"g711", "g723", "adpcm"};
    for (int codec = 0; codec < 3; ++codec) {
        auto encoder = corvexa::msd::makeAudioEncoder(codecs[codec], 320);
        if (!encoder)
            return false;
        Chunks blocks;
        // Runs on across blocks, so the tone has no phase jump where one block meets the next.
        size_t n = 0;
        for (int block = 0; block < 3; ++block) {
            std::vector<int16_t> pcm(encoder->samplesPerBlock());
            for (auto& sample : pcm)
                sample = int16_t(8000 * std::sin(2 * M_PI * 440 * double(n++) / 8000));
            blocks.push_back(encoder->encode(pcm));
        }
        // The same codec for every block: two option bits per block.
        const uint8_t options = uint8_t(codec * 0x55);
        // Multiplying by 0x55 copies the two-bit index into all four fields: codec 2 gives 0xAA,
        // binary 10 10 10 10, so each block selects ADPCM.
        if (!writeSeed(dir, codecs[codec], corvexa::fuzz::joinChunks(options, blocks)))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Exit status 2 means wrong usage, 1 an unknown corpus or a failed write, 0 success.
    if (argc != 3) {
        std::fprintf(stderr, "usage: fuzz_seeds talvik|audio DIR\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const std::filesystem::path dir = argv[2];
    // An existing directory is fine here; a failure to create one throws.
    std::filesystem::create_directories(dir);
    // Stays false for an unknown corpus name, so that case also ends with status 1.
    bool ok = false;
    if (!std::strcmp(argv[1], "talvik"))
        ok = writeTalvikSeeds(dir);
    else if (!std::strcmp(argv[1], "audio"))
        ok = writeAudioSeeds(dir);
    else
        std::fprintf(stderr, "fuzz_seeds: unknown corpus %s\n", argv[1]);
    if (!ok)
        std::fprintf(stderr, "fuzz_seeds: could not write the %s seeds\n", argv[1]);
    return ok ? 0 : 1;
}
