// libavcodec's send/receive interface mapped onto "decode this payload and
// call back for each picture".
#include "player/engine/libav_picture_decoder.h"

#include <cstring>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace corvexa {

namespace {

bool isPlanar420(int format) {
    // Full-range camera streams come out as the J variant; same layout.
    return format == AV_PIX_FMT_YUV420P || format == AV_PIX_FMT_YUVJ420P;
}

// A new reference to the frame's buffers: libavcodec never writes into a
// buffer while a reference to it is held, so the planes stay as they are.
std::shared_ptr<const void> retainFrame(const void* frame) {
    AVFrame* clone = av_frame_clone(static_cast<const AVFrame*>(frame));
    if (!clone)
        return nullptr;
    return std::shared_ptr<const void>(clone, [](const void* held) {
        AVFrame* f = const_cast<AVFrame*>(static_cast<const AVFrame*>(held));
        av_frame_free(&f);
    });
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

bool LibavPictureDecoder::open(LibavCodec kind, int width, int height, bool allowTruncated) {
    const AVCodecID codecId = kind == LibavCodec::H264 ? AV_CODEC_ID_H264 : AV_CODEC_ID_MPEG4;
    close();
    silenceLibraryLog();
    const AVCodec* codec = avcodec_find_decoder(codecId);
    if (!codec)
        return false;
    m_context = avcodec_alloc_context3(codec);
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
    if (!m_context || !m_frame || !m_packet) {
        close();
        return false;
    }
    m_context->thread_count = 1;
    if (width > 0 && height > 0) {
        m_context->width = width;
        m_context->height = height;
    }
#ifdef AV_CODEC_CAP_TRUNCATED
    if (allowTruncated && (codec->capabilities & AV_CODEC_CAP_TRUNCATED))
        m_context->flags |= AV_CODEC_FLAG_TRUNCATED;
#endif
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        close();
        return false;
    }
    return true;
}

void LibavPictureDecoder::close() {
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

int LibavPictureDecoder::decode(const uint8_t* data, int length, PictureSink sink,
                                void* sinkContext) {
    if (!m_context || !data || length <= 0)
        return 0;
    const size_t needed = static_cast<size_t>(length) + AV_INPUT_BUFFER_PADDING_SIZE;
    if (m_padded.size() < needed)
        m_padded.resize(needed);
    std::memcpy(m_padded.data(), data, static_cast<size_t>(length));
    std::memset(m_padded.data() + length, 0, AV_INPUT_BUFFER_PADDING_SIZE);

    m_packet->data = m_padded.data();
    m_packet->size = length;
    int status = 0;
    int sent = avcodec_send_packet(m_context, m_packet);
    if (sent == AVERROR(EAGAIN)) {
        // Pictures still waiting block new input: hand them on, then retry.
        status = receivePictures(sink, sinkContext);
        sent = avcodec_send_packet(m_context, m_packet);
    }
    m_packet->data = nullptr;
    m_packet->size = 0;
    if (sent < 0)
        return -3;
    const int received = receivePictures(sink, sinkContext);
    return status < 0 ? status : received;
}

int LibavPictureDecoder::receivePictures(PictureSink sink, void* sinkContext) {
    for (;;) {
        const int result = avcodec_receive_frame(m_context, m_frame);
        if (result == AVERROR(EAGAIN) || result == AVERROR_EOF)
            return 0;
        if (result < 0)
            return -3;
        // Other layouts (4:2:2, more than 8 bits) would be misread by the converter.
        if (isPlanar420(m_frame->format) && sink) {
            PictureDescriptor picture;
            picture.width = m_frame->width;
            picture.height = m_frame->height;
            picture.y = m_frame->data[0];
            picture.u = m_frame->data[1];
            picture.v = m_frame->data[2];
            picture.yStride = m_frame->linesize[0];
            picture.uStride = m_frame->linesize[1];
            picture.vStride = m_frame->linesize[2];
            if (m_frame->buf[0]) {
                picture.retain = &retainFrame;
                picture.retainContext = m_frame;
            }
            sink(picture, sinkContext);
        }
        av_frame_unref(m_frame);
    }
}

} // namespace corvexa
