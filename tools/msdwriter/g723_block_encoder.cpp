// G.723-24 for the writer: libavcodec's little-endian G.726 encoder at
// 24 kbit/s, one codec context for the whole recording so the predictor runs
// on from block to block exactly as the player's decoder state does.
#include "tools/msdwriter/g723_block_encoder.h"

#include <cstring>

#include "player/engine/recording_format.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvexa::msd {

namespace {

constexpr int kBitRate = 24000;
// 8 samples of 3 bits make 3 whole bytes.
constexpr size_t kSamplesPerGroup = 8;

class G723BlockEncoder final : public AudioBlockEncoder {
public:
    explicit G723BlockEncoder(size_t samplesPerBlock) : m_samplesPerBlock(samplesPerBlock) {}

    ~G723BlockEncoder() override {
        avcodec_free_context(&m_context);
        av_packet_free(&m_packet);
        av_frame_free(&m_frame);
    }

    bool open() {
        const AVCodec* codec = avcodec_find_encoder_by_name("g726le");
        m_packet = av_packet_alloc();
        m_frame = av_frame_alloc();
        if (!codec || !m_packet || !m_frame || !(m_context = avcodec_alloc_context3(codec)))
            return false;
        m_context->sample_rate = kAudioSampleRate;
        m_context->sample_fmt = AV_SAMPLE_FMT_S16;
        m_context->bit_rate = kBitRate;
        av_channel_layout_default(&m_context->ch_layout, 1);
        if (avcodec_open2(m_context, codec, nullptr) < 0)
            return false;
        // The encoder asks for long frames; it encodes any count, and each of
        // our blocks is one frame so that every block decodes on its own.
        m_context->frame_size = int(m_samplesPerBlock);
        return true;
    }

    uint32_t codecTag() const override { return kAudioTagG723; }
    size_t samplesPerBlock() const override { return m_samplesPerBlock; }

    // A short last block is padded with zero samples to whole 3-byte groups.
    std::vector<uint8_t> encode(std::span<const int16_t> pcm) override {
        std::vector<uint8_t> out;
        const size_t count =
            (pcm.size() + kSamplesPerGroup - 1) / kSamplesPerGroup * kSamplesPerGroup;
        if (count == 0 || count > m_samplesPerBlock)
            return out;
        m_frame->nb_samples = int(count);
        m_frame->format = AV_SAMPLE_FMT_S16;
        m_frame->sample_rate = kAudioSampleRate;
        av_channel_layout_default(&m_frame->ch_layout, 1);
        if (av_frame_get_buffer(m_frame, 0) < 0)
            return out;
        auto* samples = reinterpret_cast<int16_t*>(m_frame->data[0]);
        std::memcpy(samples, pcm.data(), pcm.size() * sizeof(int16_t));
        std::memset(samples + pcm.size(), 0, (count - pcm.size()) * sizeof(int16_t));
        const int sent = avcodec_send_frame(m_context, m_frame);
        av_frame_unref(m_frame);
        if (sent < 0)
            return out;
        while (avcodec_receive_packet(m_context, m_packet) == 0) {
            out.insert(out.end(), m_packet->data, m_packet->data + m_packet->size);
            av_packet_unref(m_packet);
        }
        return out;
    }

private:
    size_t m_samplesPerBlock;
    AVCodecContext* m_context = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
};

} // namespace

std::unique_ptr<AudioBlockEncoder> makeG723Encoder(size_t samplesPerBlock) {
    if (samplesPerBlock == 0 || samplesPerBlock % kSamplesPerGroup != 0)
        return nullptr;
    auto encoder = std::make_unique<G723BlockEncoder>(samplesPerBlock);
    if (!encoder->open())
        return nullptr;
    return encoder;
}

} // namespace corvexa::msd
