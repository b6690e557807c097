// Reading a written recording back the simple way, for comparisons in tests.
#pragma once

#include "player/engine/recording_format.h"

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace corvexa::testing_tools {

inline std::vector<uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The video payloads in file order, following the second and frame chains.
inline std::vector<std::vector<uint8_t>> videoPayloads(const std::vector<uint8_t>& file) {
    const RecordingView view{file.data(), file.size()};
    std::vector<std::vector<uint8_t>> payloads;
    const auto header = readRecordingHeader(view);
    if (!header)
        return payloads;
    int64_t second = header->firstSecond;
    while (isLink(second)) {
        const auto s = readSecondRecord(view, second);
        if (!s || s->magic != kRecordMagic)
            break;
        for (int64_t f = s->firstVideo; isLink(f);) {
            const auto frame = readVideoFrameRecord(view, f);
            if (!frame || !frame->payload)
                break;
            payloads.emplace_back(frame->payload, frame->payload + frame->length);
            f = frame->nextVideo;
        }
        second = s->nextSecond;
    }
    return payloads;
}

} // namespace corvexa::testing_tools
