// libavcodec's send/receive interface mapped onto "decode this payload and
// call back for each picture".
#include "libav_picture_decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavutil/log.h>
}

namespace corvexa {

namespace {

bool isPlanar420(int format) {
    // Full-range camera streams come out as the J variant; same layout.
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

} // namespace

LibavPictureDecoder::~LibavPictureDecoder() {
    close();
}

namespace {

// libavcodec reports damaged input and the canned header's missing picture on
// standard error; the player's diagnostics are its own lines only.
void silenceLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

} // namespace

bool LibavPictureDecoder::open(AVCodecID codecId, int width, int height, bool allowTruncated) {
    close();
    silenceLibraryLog();
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec)
        return false;
    context_ = avcodec_alloc_context3(codec);
    frame_ = av_frame_alloc();
    packet_ = av_packet_alloc();
    if (!context_ || !frame_ || !packet_) {
        close();
        return false;
    }
    context_->thread_count = 1;
    if (width > 0 && height > 0) {
        context_->width = width;
        context_->height = height;
    }
#ifdef AV_CODEC_CAP_TRUNCATED
    if (allowTruncated && (codec->capabilities & AV_CODEC_CAP_TRUNCATED))
        context_->flags |= AV_CODEC_FLAG_TRUNCATED;
#endif
    if (avcodec_open2(context_, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void LibavPictureDecoder::close() {
    av_packet_free(&packet_);
    av_frame_free(&frame_);
    avcodec_free_context(&context_);
}

int LibavPictureDecoder::decode(const uint8_t* data, int length, PictureSink sink,
                                void* sinkContext) {
    if (!context_ || !data || length <= 0)
        return 0;
    const size_t needed = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (padded_.size() < needed)
        padded_.resize(needed);
    std::memcpy(padded_.data(), data, static_cast<size_t>(length));
    std::memset(padded_.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    packet_->data = padded_.data();
    packet_->size = length;
    int status = 0;
    int sent = avcodec_send_packet(context_, packet_);
    if (sent == AVERROR(EAGAIN)) {
        // Pictures still waiting block new input: hand them on, then retry.
        status = receivePictures(sink, sinkContext);
        sent = avcodec_send_packet(context_, packet_);
    }
    packet_->data = nullptr;
    packet_->size = 0;
    if (sent < 0)
        return -3;
    const int received = receivePictures(sink, sinkContext);
    return status < 0 ? status : received;
}

int LibavPictureDecoder::receivePictures(PictureSink sink, void* sinkContext) {
    for (;;) {
        const int result = avcodec_receive_frame(context_, frame_);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return -3;
        // Other layouts (4:2:2, more than 8 bits) would be misread by the converter.
        if (isPlanar420(frame_->format) && sink) {
            PictureDescriptor picture;
            picture.width = frame_->width;
            picture.height = frame_->height;
            picture.y = frame_->data[0];
            picture.u = frame_->data[1];
            picture.v = frame_->data[2];
            picture.yStride = frame_->linesize[0];
            picture.uStride = frame_->linesize[1];
            picture.vStride = frame_->linesize[2];
            sink(picture, sinkContext);
        }
        av_frame_unref(frame_);
    }
}

} // namespace corvexa
