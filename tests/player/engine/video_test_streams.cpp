#include "video_test_streams.h"

#include "picture_md5.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace corvexa::testing {

namespace {

void fillPattern(AVFrame* frame, int index) {
    for (int y = 0; y < frame->height; ++y)
        for (int x = 0; x < frame->width; ++x)
            frame->data[0][y * frame->linesize[0] + x] =
                static_cast<uint8_t>(x * 3 + y * 2 + index * 5 + ((x / 16 + y / 16) % 2) * 40);
    for (int y = 0; y < frame->height / 2; ++y)
        for (int x = 0; x < frame->width / 2; ++x) {
            frame->data[1][y * frame->linesize[1] + x] = static_cast<uint8_t>(128 + x - index);
            frame->data[2][y * frame->linesize[2] + x] = static_cast<uint8_t>(64 + y + index * 2);
        }
}

void drain(AVCodecContext* context, AVPacket* packet, std::vector<Packet>& out) {
    while (avcodec_receive_packet(context, packet) == 0) {
        out.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

} // namespace

std::vector<Packet> encodeTestStream(AVCodecID codecId, int width, int height, int frameCount) {
    const AVCodec* codec = codecId == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264")
                                                       : avcodec_find_encoder(codecId);
    if (!codec)
        throw std::runtime_error("no encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    context->time_base = AVRational{1, 25};
    context->gop_size = 10;
    context->max_b_frames = 0;
    context->thread_count = 1;
    if (codecId == AV_CODEC_ID_H264) {
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    } else {
        context->bit_rate = 400000;
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        throw std::runtime_error("encoder does not open");

    AVFrame* frame = av_frame_alloc();
    frame->width = width;
    frame->height = height;
    frame->format = AV_PIX_FMT_YUV420P;
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<Packet> packets;
    for (int i = 0; i < frameCount; ++i) {
        av_frame_make_writable(frame);
        fillPattern(frame, i);
        frame->pts = i;
        avcodec_send_frame(context, frame);
        drain(context, packet, packets);
    }
    avcodec_send_frame(context, nullptr);
    drain(context, packet, packets);
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return packets;
}

std::vector<std::string> referenceDecodeMd5s(AVCodecID codecId,
                                             const std::vector<Packet>& packets) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<std::string> md5s;
    for (const Packet& p : packets) {
        av_new_packet(packet, static_cast<int>(p.size()));
        std::copy(p.begin(), p.end(), packet->data);
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            const PictureDescriptor picture{
                frame->width,   frame->height,      frame->data[0],     frame->data[1],
                frame->data[2], frame->linesize[0], frame->linesize[1], frame->linesize[2]};
            md5s.push_back(pictureMd5(picture));
            av_frame_unref(frame);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return md5s;
}

} // namespace corvexa::testing
