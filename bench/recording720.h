// A 1280 x 720 H.264 recording made by msdmux for the decoding benchmarks,
// its video payloads in the order the engine hands them over, and libavcodec
// decoding them alone as the peer.
#pragma once

#include "player/engine/canned_h264_headers.h"
#include "tests/tools/recording_payloads.h"

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <unistd.h>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvexa::bench {

// Writes the recording once per process into the temporary folder; the file
// is removed when the program ends. Empty when msdmux failed.
inline std::string makeRecording720(const std::string& msdmux, const std::string& options,
                                    int seconds) {
    struct Removed {
        std::string path;
        ~Removed() {
            if (!path.empty())
                std::filesystem::remove(path);
        }
    };
    static Removed generated;
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("corvexa_bench_" + std::to_string(getpid()) + ".msd"))
                                 .string();
    const std::string command = msdmux + " --synthetic --size 1280x720 --quiet " + options +
                                " --duration " + std::to_string(seconds) + " -o " + path;
    generated.path = path;
    if (std::system(command.c_str()) != 0)
        return {};
    return path;
}

// The recording's video payloads in chain order.
inline std::vector<std::vector<uint8_t>> videoPayloads(const std::string& path) {
    return testing_tools::videoPayloads(testing_tools::readFile(path));
}

// libavcodec's H.264 decoder alone, one thread, on the payloads; a stream
// without parameter sets gets the camera header for its width first, as the
// player feeds it. beforeEach, when given, runs before each payload is sent
// (to pace the decoding). Returns the number of pictures.
inline uint64_t decodeWithLibavcodec(const std::vector<std::vector<uint8_t>>& payloads,
                                     int cameraWidth = 0,
                                     const std::function<void()>& beforeEach = nullptr) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    uint64_t pictures = 0;
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) == 0) {
            ++pictures;
            av_frame_unref(frame);
        }
    };
    auto send = [&](const uint8_t* data, size_t size) {
        av_new_packet(packet, static_cast<int>(size));
        std::copy(data, data + size, packet->data);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        drain();
    };
    if (cameraWidth > 0) {
        const auto header = cannedH264Header(cameraWidth);
        send(header.data(), header.size());
    }
    for (const auto& data : payloads) {
        if (beforeEach)
            beforeEach();
        send(data.data(), data.size());
    }
    avcodec_send_packet(context, nullptr);
    drain();
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pictures;
}

} // namespace corvexa::bench
