/*
 * Drives libavcodec's send and receive calls for the tests and supplies the tone and the quality
 * measure they use. Encoding and decoding both open a codec through openContext, feed it, and
 * collect output until it has no more to give. Each call builds its own CodecContext, so no codec
 * state passes from one call to the next. Failures to find, open or feed a codec are thrown as
 * std::runtime_error.
 */
#include "tests/common/libav_audio.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>
#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace corvexa::test {

namespace {

constexpr int kSampleRate = 8000;

// Owns the three libav objects, so they are freed on a throw as well. The context stays null until
// openContext fills it, and avcodec_free_context accepts that.
struct CodecContext {
    AVCodecContext* context = nullptr;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    ~CodecContext() {
        avcodec_free_context(&context);
        av_packet_free(&packet);
        av_frame_free(&frame);
    }
};

void openContext(CodecContext& c, const AVCodec* codec, int bitRate, int bitsPerCodedSample) {
    if (!codec)
        throw std::runtime_error("codec missing from libavcodec");
    c.context = avcodec_alloc_context3(codec);
    // The parameters must be in place before avcodec_open2, which reads them to set up the codec.
    c.context->sample_rate = kSampleRate;
    c.context->sample_fmt = AV_SAMPLE_FMT_S16;
    av_channel_layout_default(&c.context->ch_layout, 1);
    if (bitRate)
        c.context->bit_rate = bitRate;
    if (bitsPerCodedSample)
        c.context->bits_per_coded_sample = bitsPerCodedSample;
    if (avcodec_open2(c.context, codec, nullptr) < 0)
        throw std::runtime_error("cannot open codec");
}

void drainPackets(CodecContext& c, std::vector<uint8_t>& out) {
    // Ends at the first nonzero result: EAGAIN while the encoder wants more input, AVERROR_EOF
    // once it has been flushed.
    while (avcodec_receive_packet(c.context, c.packet) == 0) {
        out.insert(out.end(), c.packet->data, c.packet->data + c.packet->size);
        av_packet_unref(c.packet);
    }
}

} // namespace

std::vector<uint8_t> libavEncode(const std::string& codecName, const std::vector<int16_t>& pcm,
                                 int bitRate) {
    CodecContext c;
    openContext(c, avcodec_find_encoder_by_name(codecName.c_str()), bitRate, 0);
    std::vector<uint8_t> out;
    // A frame_size of 0 means the codec sets no fixed frame length, so 1024 samples are sent at a
    // time. The last frame may be shorter: 8000 samples make seven full frames and one of 832.
    const size_t frameSize = c.context->frame_size > 0 ? size_t(c.context->frame_size) : 1024;
    for (size_t start = 0; start < pcm.size(); start += frameSize) {
        const size_t count = std::min(frameSize, pcm.size() - start);
        c.frame->nb_samples = int(count);
        c.frame->format = AV_SAMPLE_FMT_S16;
        c.frame->sample_rate = kSampleRate;
        av_channel_layout_default(&c.frame->ch_layout, 1);
        // av_frame_get_buffer sizes the buffer from the format, sample count and channel layout,
        // so those are set first.
        if (av_frame_get_buffer(c.frame, 0) < 0)
            throw std::runtime_error("frame allocation");
        std::memcpy(c.frame->data[0], pcm.data() + start, count * sizeof(int16_t));
        if (avcodec_send_frame(c.context, c.frame) < 0)
            throw std::runtime_error("encoder refused a frame");
        // Unreferencing also resets the frame's fields, which is why each pass sets them again.
        av_frame_unref(c.frame);
        drainPackets(c, out);
    }
    // A null frame tells the encoder that the input has ended; the drain after it collects
    // whatever was still held back.
    avcodec_send_frame(c.context, nullptr);
    drainPackets(c, out);
    return out;
}

std::vector<int16_t> libavDecode(const std::string& codecName, const std::vector<uint8_t>& stream,
                                 int bitsPerCodedSample) {
    CodecContext c;
    openContext(c, avcodec_find_decoder_by_name(codecName.c_str()), 0, bitsPerCodedSample);
    // av_new_packet adds the zeroed padding behind the data that libavcodec's bitstream readers
    // may run into.
    if (av_new_packet(c.packet, int(stream.size())) < 0)
        throw std::runtime_error("packet allocation");
    std::memcpy(c.packet->data, stream.data(), stream.size());
    if (avcodec_send_packet(c.context, c.packet) < 0)
        throw std::runtime_error("decoder refused the stream");
    std::vector<int16_t> out;
    while (avcodec_receive_frame(c.context, c.frame) == 0) {
        // Valid for decoders that output 16-bit samples; with one channel, nb_samples is the whole
        // count.
        const auto* samples = reinterpret_cast<const int16_t*>(c.frame->data[0]);
        out.insert(out.end(), samples, samples + c.frame->nb_samples);
        av_frame_unref(c.frame);
    }
    return out;
}

// The amplitude must stay within the int16_t range. At 440 Hz and amplitude 8000, sample 1 is 8000
// * sin(0.3456), rounded to 2710.
std::vector<int16_t> makeTone(size_t samples, double frequency, double amplitude) {
    std::vector<int16_t> pcm(samples);
    for (size_t i = 0; i < samples; ++i)
        pcm[i] = int16_t(std::lround(
            amplitude * std::sin(2 * std::numbers::pi * frequency * double(i) / kSampleRate)));
    return pcm;
}

double snrDb(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded) {
    const size_t n = std::min(reference.size(), decoded.size());
    double signal = 0, noise = 0;
    for (size_t i = 0; i < n; ++i) {
        signal += double(reference[i]) * reference[i];
        // Taken in double because the square of a difference of up to 65535 would overflow a
        // 32-bit int.
        const double error = double(reference[i]) - decoded[i];
        noise += error * error;
    }
    // The floor of 1.0 keeps identical signals from dividing by zero. An error of a tenth of the
    // reference gives 20 dB; an empty or silent reference gives minus infinity.
    return 10 * std::log10(signal / std::max(noise, 1.0));
}

} // namespace corvexa::test
