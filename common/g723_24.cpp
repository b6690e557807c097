// G.723-24 through libavcodec's little-endian G.726 decoder ("g726le") with
// 3 bits per code. One codec context per state keeps the predictor from one
// block to the next; the decoder is never flushed, since a flush would reset
// the predictor.
#include "common/g723_24.h"

#include <algorithm>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
}

struct g723_24_state {
    AVCodecContext* context = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
};

namespace {

constexpr int kSampleRate = 8000;
constexpr int kBitsPerCode = 3;

void freeState(g723_24_state* state) {
    avcodec_free_context(&state->context);
    av_packet_free(&state->packet);
    av_frame_free(&state->frame);
    delete state;
}

// Copies the samples of every frame the decoder has ready, up to capacity.
// Frames are drained completely so none is left behind for the next block.
int receiveSamples(g723_24_state* state, short* out, int capacitySamples) {
    int written = 0;
    while (avcodec_receive_frame(state->context, state->frame) == 0) {
        const int available = state->frame->nb_samples;
        const int count = std::min(available, capacitySamples - written);
        if (count > 0 && state->frame->format == AV_SAMPLE_FMT_S16) {
            std::memcpy(out + written, state->frame->data[0], size_t(count) * sizeof(short));
            written += count;
        }
        av_frame_unref(state->frame);
    }
    return written;
}

} // namespace

extern "C" g723_24_state* g723_24_initialize(void) {
    const AVCodec* codec = avcodec_find_decoder_by_name("g726le");
    if (!codec)
        return nullptr;
    auto* state = new (std::nothrow) g723_24_state;
    if (!state)
        return nullptr;
    state->context = avcodec_alloc_context3(codec);
    state->packet = av_packet_alloc();
    state->frame = av_frame_alloc();
    if (!state->context || !state->packet || !state->frame) {
        freeState(state);
        return nullptr;
    }
    state->context->sample_rate = kSampleRate;
    state->context->bits_per_coded_sample = kBitsPerCode;
    av_channel_layout_default(&state->context->ch_layout, 1);
    if (avcodec_open2(state->context, codec, nullptr) < 0) {
        freeState(state);
        return nullptr;
    }
    return state;
}

extern "C" int g723_24_decode(g723_24_state* state, short* out, const unsigned char* in,
                              int inLength, int outCapacity) {
    if (!state || !out || !in || inLength <= 0 || outCapacity <= 0)
        return 0;
    // The packet data must carry zeroed padding after it: libavcodec's bit
    // reader may read a few bytes past the end.
    if (av_new_packet(state->packet, inLength) < 0)
        return 0;
    std::memcpy(state->packet->data, in, size_t(inLength));
    const int sent = avcodec_send_packet(state->context, state->packet);
    av_packet_unref(state->packet);
    if (sent < 0)
        return 0;
    return receiveSamples(state, out, outCapacity / 2);
}

extern "C" void g723_24_close(g723_24_state* state) {
    if (state)
        freeState(state);
}
