// libavcodec's H.264 decoder, one thread, as the oracle of the conformance
// tests: one Annex B access unit in, its picture out.
#pragma once

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace talvik_test {

class ReferenceDecoder {
public:
    ReferenceDecoder() {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        m_context = avcodec_alloc_context3(codec);
        m_context->thread_count = 1;
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            throw std::runtime_error("H.264 decoder does not open");
        m_frame = av_frame_alloc();
        m_packet = av_packet_alloc();
    }
    ~ReferenceDecoder() {
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
        avcodec_free_context(&m_context);
    }
    ReferenceDecoder(const ReferenceDecoder&) = delete;
    ReferenceDecoder& operator=(const ReferenceDecoder&) = delete;

    // The picture of this access unit, or null; valid until the next call.
    const AVFrame* decode(const std::vector<uint8_t>& annexB) {
        if (av_new_packet(m_packet, static_cast<int>(annexB.size())) < 0)
            return nullptr;
        std::memcpy(m_packet->data, annexB.data(), annexB.size());
        const int sent = avcodec_send_packet(m_context, m_packet);
        av_packet_unref(m_packet);
        if (sent < 0)
            return nullptr;
        return avcodec_receive_frame(m_context, m_frame) == 0 ? m_frame : nullptr;
    }

private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
};

} // namespace talvik_test
