/*
 * Makes test streams and the results to hold them against. encodeTestStream sets up an encoder and
 * hands it to encodePattern, which draws one picture after another and collects the packets
 * through drain. referenceDecode sends such packets through a plain libavcodec decoder and keeps
 * the size and checksum of each picture. Encoder and decoder both run on one thread, and the
 * functions share no state between calls.
 */
#include "tests/player/engine/video_test_streams.h"

#include "player/engine/picture_md5.h"

#include <stdexcept>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace corvexa::testing {

namespace {

// Texture that moves from picture to picture, so that every block type and
// both transform sizes come into play.
void fillPattern(AVFrame* f, int i) {
    // Rows are addressed by linesize, not width, since libavcodec may pad them. The second term is
    // 0, 60 or 120 and forms coarse blocks that are XORed over the fine texture; the sum wraps to
    // 8 bits.
    for (int y = 0; y < f->height; ++y)
        for (int x = 0; x < f->width; ++x)
            f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(
                ((x + 2 * i) * (y + i) / 7) ^ (((x + 3 * i) / 9 + y / 11) % 3 * 60));
    // The halves round down, which fills the whole chroma planes for even sizes: 202x114 gives
    // 101x57 samples.
    for (int y = 0; y < f->height / 2; ++y)
        for (int x = 0; x < f->width / 2; ++x) {
            f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(x * 2 + y - i * 3);
            f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>((x ^ y) + i * 5);
        }
}

void drain(AVCodecContext* context, AVPacket* packet, std::vector<Packet>& out) {
    // Any non-zero result ends the loop, be it "needs more input", end of stream or an error.
    while (avcodec_receive_packet(context, packet) == 0) {
        out.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

} // namespace

std::vector<Packet> encodeTestStream(AVCodecID codecId, int width, int height, int frameCount) {
    // Asked for by name because the codec id alone could yield a different H.264 encoder if the
    // library has several.
    const AVCodec* codec = codecId == AV_CODEC_ID_H264 ? avcodec_find_encoder_by_name("libx264")
                                                       : avcodec_find_encoder(codecId);
    if (!codec)
        throw std::runtime_error("no encoder");
    AVCodecContext* context = avcodec_alloc_context3(codec);
    context->width = width;
    context->height = height;
    context->pix_fmt = AV_PIX_FMT_YUV420P;
    // Together with pts = i this makes 25 pictures a second, 40 ms apart.
    context->time_base = AVRational{1, 25};
    context->gop_size = 10;
    // Without B-frames the packets are in display order, so packet i holds picture i.
    context->max_b_frames = 0;
    context->thread_count = 1;
    if (codecId == AV_CODEC_ID_H264) {
        // Options private to libx264, which must be set before avcodec_open2. The zerolatency tune
        // turns off lookahead, so a packet follows each picture at once.
        av_opt_set(context->priv_data, "preset", "ultrafast", 0);
        av_opt_set(context->priv_data, "tune", "zerolatency", 0);
    } else {
        context->bit_rate = 400000;
    }
    if (avcodec_open2(context, codec, nullptr) < 0)
        throw std::runtime_error("encoder does not open");
    std::vector<Packet> packets = encodePattern(context, frameCount);
    avcodec_free_context(&context);
    return packets;
}

std::vector<Packet> encodePattern(AVCodecContext* context, int frameCount) {
    AVFrame* frame = av_frame_alloc();
    frame->width = context->width;
    frame->height = context->height;
    frame->format = AV_PIX_FMT_YUV420P;
    // Allocates from the width, height and format, which therefore have to be set first.
    av_frame_get_buffer(frame, 0);
    AVPacket* packet = av_packet_alloc();
    std::vector<Packet> packets;
    for (int i = 0; i < frameCount; ++i) {
        // The encoder may still hold a reference to the previous picture's buffer. This gives the
        // frame a fresh one in that case; drawing into a shared buffer would change a picture
        // already handed over.
        av_frame_make_writable(frame);
        fillPattern(frame, i);
        frame->pts = i;
        avcodec_send_frame(context, frame);
        drain(context, packet, packets);
    }
    // A null frame starts the flush. The encoder takes no more pictures after it, so a context can
    // go through this function once.
    avcodec_send_frame(context, nullptr);
    drain(context, packet, packets);
    av_packet_free(&packet);
    av_frame_free(&frame);
    return packets;
}

std::vector<DecodedPicture> referenceDecode(AVCodecID codecId, const std::vector<Packet>& packets) {
    const AVCodec* codec = avcodec_find_decoder(codecId);
    AVCodecContext* context = avcodec_alloc_context3(codec);
    // Frame threading would delay the pictures, and as there is no final flush here, the last ones
    // would be missing.
    context->thread_count = 1;
    avcodec_open2(context, codec, nullptr);
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    std::vector<DecodedPicture> pictures;
    for (const Packet& p : packets) {
        // Allocates the zeroed padding that libavcodec's decoders may read past the end of the
        // data; a pointer into the vector would not offer it.
        av_new_packet(packet, static_cast<int>(p.size()));
        std::copy(p.begin(), p.end(), packet->data);
        // A packet the decoder rejects is not an error here: it just yields no picture.
        avcodec_send_packet(context, packet);
        av_packet_unref(packet);
        while (avcodec_receive_frame(context, frame) == 0) {
            // Only borrows the frame's planes, so the checksum has to be taken before the frame is
            // unreferenced.
            const PictureDescriptor picture{
                frame->width,   frame->height,      frame->data[0],     frame->data[1],
                frame->data[2], frame->linesize[0], frame->linesize[1], frame->linesize[2]};
            pictures.push_back({frame->width, frame->height, pictureMd5(picture)});
            av_frame_unref(frame);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    return pictures;
}

std::vector<std::string> referenceDecodeMd5s(AVCodecID codec, const std::vector<Packet>& packets) {
    std::vector<std::string> md5s;
    for (const DecodedPicture& p : referenceDecode(codec, packets))
        md5s.push_back(p.md5);
    return md5s;
}

} // namespace corvexa::testing
