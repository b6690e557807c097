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

// One libavcodec H.264 decoder, one thread. With one thread it decodes
// synchronously: avcodec_send_packet decodes the packet's picture and
// avcodec_receive_frame hands it over, so each call pair costs exactly the
// decoding of that packet's picture (decodePrepared checks that the picture
// it gets is the one the packet carried).
class LibavcodecH264Decoder {
public:
    LibavcodecH264Decoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        avcodec_open2(m_context, codec, nullptr);
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~LibavcodecH264Decoder() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    LibavcodecH264Decoder(const LibavcodecH264Decoder&) = delete;
    LibavcodecH264Decoder& operator=(const LibavcodecH264Decoder&) = delete;

    // Copies one picture's packet into the decoder's packet, numbered by pts.
    void prepare(const std::vector<uint8_t>& data, int64_t pts) {
        av_new_packet(m_packet, static_cast<int>(data.size()));
        std::memcpy(m_packet->data, data.data(), data.size());
        m_packet->pts = pts;
    }

    // Decodes the prepared packet; true when its own picture (same pts) came
    // out of this very packet.
    bool decodePrepared() {
        const int64_t pts = m_packet->pts;
        avcodec_send_packet(m_context, m_packet);
        const bool got = avcodec_receive_frame(m_context, m_frame) == 0;
        benchmark::DoNotOptimize(m_frame->data[0]);
        return got && m_frame->pts == pts;
    }

    // Releases the packet's data once decoded (outside the timed part).
    void release() { av_packet_unref(m_packet); }

    const AVFrame& frame() const { return *m_frame; }

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

inline void decodeWithLibavcodecH264(benchmark::State& state,
                                     const std::vector<std::vector<uint8_t>>& packets) {
    LibavcodecH264Decoder decoder;
    for (auto _ : state) {
        int64_t pts = 0;
        for (const auto& data : packets) {
            decoder.prepare(data, pts++);
            if (!decoder.decodePrepared())
                state.SkipWithError("no picture");
            decoder.release();
        }
    }
    state.counters["pictures/s"] = benchmark::Counter(
        double(state.iterations()) * double(packets.size()), benchmark::Counter::kIsRate);
}
