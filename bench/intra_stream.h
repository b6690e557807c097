// The intra pictures the libtalvik benchmarks decode: a few synthetic
// pictures of one size, each encoded on its own as a key picture by the
// constrained encoder (QP 28), kept both as the original H.264 packets (for
// libavcodec) and as the picture records libtalvik reads.
#pragma once

#include "tools/talvik-wrap/constrained_encoder.h"
#include "tools/talvik-wrap/transcoder.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace bench {

struct IntraStream {
    std::vector<std::vector<uint8_t>> packets; // original H.264, one picture each
    std::vector<std::vector<uint8_t>> records; // the same pictures as picture records
};

// Made once per size and process.
inline const IntraStream& intraStreamFor(int width, int height) {
    constexpr int kPictures = 8;
    constexpr int kQp = 28;
    static std::map<std::pair<int, int>, IntraStream> cache;
    const auto [it, added] = cache.try_emplace({width, height});
    IntraStream& stream = it->second;
    if (!added)
        return stream;
    av_log_set_level(AV_LOG_ERROR);
    talvik_wrap::EncoderSettings settings;
    settings.width = width;
    settings.height = height;
    settings.qp = kQp;
    talvik_wrap::ConstrainedEncoder encoder(settings);
    talvik_wrap::Transcoder transcoder;
    auto add = [&](const std::vector<std::vector<uint8_t>>& packets) {
        for (const auto& packet : packets) {
            stream.packets.push_back(packet);
            for (const auto& wrapped : transcoder.wrapAccessUnit(packet))
                stream.records.push_back(wrapped.record);
        }
    };
    for (int i = 0; i < kPictures; i++)
        add(encoder.encode(talvik_wrap::makeSyntheticPicture(width, height, i, 5)));
    add(encoder.flush());
    return stream;
}

} // namespace bench
