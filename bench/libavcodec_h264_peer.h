// The peer of the libtalvik decoding benchmarks: libavcodec's H.264 decoder with one
// thread, decoding the original stream of the same pictures, one packet per picture.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

inline void decodeWithLibavcodecH264(benchmark::State& state,
                                     const std::vector<std::vector<uint8_t>>& packets) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    for (auto _ : state) {
        for (const auto& data : packets) {
            av_new_packet(packet, static_cast<int>(data.size()));
            std::memcpy(packet->data, data.data(), data.size());
            avcodec_send_packet(context, packet);
            av_packet_unref(packet);
            if (avcodec_receive_frame(context, frame) != 0)
                state.SkipWithError("no picture");
            benchmark::DoNotOptimize(frame->data[0]);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    state.counters["pictures/s"] = benchmark::Counter(
        double(state.iterations()) * double(packets.size()), benchmark::Counter::kIsRate);
}
