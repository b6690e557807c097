// talvik-wrap: encodes a synthetic picture sequence (or a raw I420 file) with
// the constrained libx264 settings and writes it as a camera record stream,
// optionally with the original H.264 stream beside it.
#include "corvexa_version.h"
#include "tools/talvik-wrap/record_stream_encoder.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

extern "C" {
#include <libavutil/log.h>
}

namespace {

void usage() {
    std::fprintf(stderr,
                 "usage: talvik-wrap [--size WxH] [--qp N] [--frames N] [--keyint N] [--seed N]\n"
                 "                   [--yuv FILE] [--h264 FILE] -o FILE\n");
}

// Checks only that two integers were found; whether the size is usable is left to sizeCodeFor in
// main. A failed parse may already have changed width, which does no harm as main exits then.
bool parseSize(const char* text, int& width, int& height) {
    return std::sscanf(text, "%dx%d", &width, &height) == 2;
}

// Reads one I420 picture: the full Y plane, then U and V at a quarter of its size. At 352x288 that
// is 101376 + 25344 + 25344 = 152064 bytes. A short read returns false, so an incomplete picture
// at the end of the file is dropped.
bool readYuv(std::ifstream& in, talvik_wrap::YuvPicture& picture, int width, int height) {
    picture.width = width;
    picture.height = height;
    picture.y.resize(size_t(width) * height);
    picture.u.resize(size_t(width) * height / 4);
    picture.v.resize(size_t(width) * height / 4);
    for (auto* plane : {&picture.y, &picture.u, &picture.v}) {
        if (!in.read(reinterpret_cast<char*>(plane->data()), std::streamsize(plane->size())))
            return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // libx264's statistics go to the log at info level; keep only problems.
    av_log_set_level(AV_LOG_WARNING);
    // Recognised only as the sole argument; next to other options it falls through to the usage
    // message.
    if (argc == 2 && (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v"))) {
        std::printf("talvik-wrap %s\n", CORVEXA_VERSION);
        return 0;
    }
    // Deblocking and the search modes have no option here and keep their defaults, so the
    // transcoder refuses slices with the filter on.
    talvik_wrap::EncoderSettings settings;
    int frames = 25;
    uint32_t seed = 1;
    std::string output, h264Output, yuvInput;
    for (int i = 1; i < argc; i++) {
        const std::string arg = argv[i];
        // An option that needs a value but comes last matches no branch below and ends in the
        // usage message.
        const bool hasValue = i + 1 < argc;
        if (arg == "--size" && hasValue) {
            if (!parseSize(argv[++i], settings.width, settings.height)) {
                usage();
                return 2;
            }
        } else if (arg == "--qp" && hasValue) {
            settings.qp = std::atoi(argv[++i]);
        } else if (arg == "--frames" && hasValue) {
            frames = std::atoi(argv[++i]);
        } else if (arg == "--keyint" && hasValue) {
            settings.keyInterval = std::atoi(argv[++i]);
        } else if (arg == "--seed" && hasValue) {
            seed = static_cast<uint32_t>(std::strtoul(argv[++i], nullptr, 10));
        } else if (arg == "--yuv" && hasValue) {
            yuvInput = argv[++i];
        } else if (arg == "--h264" && hasValue) {
            h264Output = argv[++i];
        } else if (arg == "-o" && hasValue) {
            output = argv[++i];
        } else {
            usage();
            return 2;
        }
    }
    // atoi gives 0 for text that is not a number, so a mistyped frame count or key interval is
    // caught here as well.
    if (output.empty() || frames <= 0 || settings.keyInterval <= 0) {
        usage();
        return 2;
    }
    // Tested before any file is opened, so a bad size does not truncate an existing output file.
    // The transcoder would refuse the same size, but only after the first picture was encoded.
    if (talvik_wrap::sizeCodeFor(settings.width, settings.height) < 0) {
        std::fprintf(stderr, "talvik-wrap: %dx%d is not a supported picture size\n", settings.width,
                     settings.height);
        return 2;
    }
    if (settings.qp < 0 || settings.qp > 51) {
        std::fprintf(stderr, "talvik-wrap: qp must lie in 0-51\n");
        return 2;
    }

    // Failures from here on return 1, while bad arguments return 2.
    try {
        std::ifstream yuv;
        if (!yuvInput.empty()) {
            yuv.open(yuvInput, std::ios::binary);
            if (!yuv) {
                std::fprintf(stderr, "talvik-wrap: cannot open %s\n", yuvInput.c_str());
                return 1;
            }
        }
        std::ofstream out(output, std::ios::binary);
        std::ofstream h264;
        if (!h264Output.empty())
            h264.open(h264Output, std::ios::binary);
        if (!out || (!h264Output.empty() && !h264)) {
            std::fprintf(stderr, "talvik-wrap: cannot write the output\n");
            return 1;
        }
        talvik_wrap::RecordStreamEncoder encoder(settings);
        int pictures = 0;
        // For a raw input file the frame count is only an upper limit, as the loop stops early
        // when the file runs out.
        for (int i = 0; i < frames; i++) {
            talvik_wrap::YuvPicture picture;
            if (yuv.is_open()) {
                if (!readYuv(yuv, picture, settings.width, settings.height))
                    break;
            } else {
                // The picture depends on the index and seed, so the same options give the same
                // input again.
                picture =
                    talvik_wrap::makeSyntheticPicture(settings.width, settings.height, i, seed);
            }
            // Both outputs come from the same encoder packet. When a P picture was refused and
            // replaced, the H.264 file therefore gets the replacement key picture too, and the two
            // files stay in step.
            const talvik_wrap::EncodedPicture encoded = encoder.encode(picture);
            if (h264)
                h264.write(reinterpret_cast<const char*>(encoded.annexB.data()),
                           std::streamsize(encoded.annexB.size()));
            out.write(reinterpret_cast<const char*>(encoded.wrapped.record.data()),
                      std::streamsize(encoded.wrapped.record.size()));
            pictures++;
        }
        // A stream stays in its failed state, so a write that failed inside the loop still shows
        // here.
        if (!out) {
            std::fprintf(stderr, "talvik-wrap: write failed\n");
            return 1;
        }
        std::printf("talvik-wrap: %d pictures written to %s (%d key pictures forced)\n", pictures,
                    output.c_str(), encoder.forcedKeyPictures());
    } catch (const talvik_wrap::SyntaxError& e) {
        std::fprintf(stderr, "talvik-wrap: %s\n", e.what());
        return 1;
    }
    return 0;
}
