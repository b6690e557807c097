/*
 * Puts two kinds of encoder behind one interface: libavcodec for H.264 and MPEG-4, and
 * TalvikStreamEncoder for the record stream. open() chooses one, and m_talvik being set tells the
 * later calls which it was. For each picture the caller gets the shared frame from picture(),
 * fills it and calls encode(); after the last one, flush() brings out whatever libavcodec still
 * holds. Finished pictures are appended to the caller's list with the index they were given.
 */
#include "tools/msdmux/video_encoder.h"

#include "player/engine/recording_format.h"
#include "tools/msdmux/camera_stream.h"
#include "tools/msdmux/talvik_stream.h"
#include "tools/talvik-wrap/h264_syntax.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>

namespace corvexa::msdmux {

// Clearing the lowest bit rounds down, so 353 becomes 352; anything below 16, negative values
// included, becomes 16.
int evenDimension(int value) {
    return std::max(16, value & ~1);
}

// The object is owned by a unique_ptr from the start, so an early return lets the destructor free
// whatever was allocated by then.
std::unique_ptr<VideoEncoder> VideoEncoder::open(const VideoEncoderSettings& settings,
                                                 std::string& error) {
    if (settings.codec == VideoCodec::Talvik) {
        if (!talvikSizeSupported(settings.width, settings.height)) {
            error = "the camera record stream has no " + std::to_string(settings.width) + "x" +
                    std::to_string(settings.height) + " pictures";
            return nullptr;
        }
        // This branch leaves m_context and m_packet null; the frame only serves as the buffer the
        // caller draws into.
        std::unique_ptr<VideoEncoder> e(new VideoEncoder);
        e->m_settings = settings;
        e->m_frame = av_frame_alloc();
        if (!e->m_frame) {
            error = "out of memory";
            return nullptr;
        }
        // The constructor reports failure by throwing, which is turned into this function's null
        // result and error text.
        try {
            e->m_talvik = std::make_unique<TalvikStreamEncoder>(TalvikStreamSettings{
                settings.width, settings.height, settings.fps, settings.keyInterval,
                settings.motionSeconds, settings.motionOnChange});
        } catch (const talvik_wrap::SyntaxError& x) {
            error = std::string("cannot open the record stream encoder: ") + x.what();
            return nullptr;
        }
        e->m_frame->format = AV_PIX_FMT_YUV420P;
        e->m_frame->width = settings.width;
        e->m_frame->height = settings.height;
        // Format and size have to be set first, since the buffer is laid out from them. Rows may
        // be padded, so users of the frame go by linesize, not width.
        if (av_frame_get_buffer(e->m_frame, 0) < 0) {
            error = "out of memory";
            return nullptr;
        }
        return e;
    }
    const bool camera = settings.codec == VideoCodec::H264Camera;
    const bool h264 = settings.codec == VideoCodec::H264 || camera;
    const AVCodec* codec =
        h264 ? avcodec_find_encoder_by_name("libx264") : avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    if (!codec) {
        error = h264 ? "libavcodec has no libx264 encoder" : "libavcodec has no MPEG-4 encoder";
        return nullptr;
    }
    std::unique_ptr<VideoEncoder> e(new VideoEncoder);
    e->m_settings = settings;
    AVCodecContext* c = avcodec_alloc_context3(codec);
    e->m_context = c;
    e->m_frame = av_frame_alloc();
    e->m_packet = av_packet_alloc();
    if (!c || !e->m_frame || !e->m_packet) {
        error = "out of memory";
        return nullptr;
    }
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One time unit is one picture, so a picture's index can serve directly as its timestamp.
    c->time_base = AVRational{1, settings.fps};
    c->framerate = AVRational{settings.fps, 1};
    c->gop_size = settings.keyInterval;
    c->keyint_min = settings.keyInterval;
    // Without B-frames no picture waits for a later one, so packets leave in input order.
    c->max_b_frames = 0;
    c->thread_count = 1;
    if (camera) {
        // The height has to be the one that belongs to this width, so a mismatch is refused before
        // the camera parameters are applied.
        if (settings.height != cameraCodedHeight(settings.width)) {
            error = "camera recordings are 320x192, 640x352 or 1280x720";
            return nullptr;
        }
        if (!configureCameraEncoder(c, settings.width, settings.keyInterval, error))
            return nullptr;
    } else if (h264) {
        // Camera-like H.264: fast, no look-ahead, no B-frames, key frames only
        // on the interval, SPS/PPS in front of every key frame.
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "tune", "zerolatency", 0);
        av_opt_set(c->priv_data, "x264-params", "repeat-headers=1:scenecut=0:bframes=0", 0);
        // No target bit rate is given, so the constant rate factor below decides the quality and
        // the size varies with the content.
        c->bit_rate = 0;
        av_opt_set(c->priv_data, "crf", "26", 0);
    } else {
        // An eighth of a bit per pixel: 640x352 at 25 pictures a second gives 704000 bits per
        // second. The cast comes first so that the product is computed in 64 bits.
        c->bit_rate = static_cast<int64_t>(settings.width) * settings.height * settings.fps / 8;
        c->qmin = 2;
        c->qmax = 20;
    }
    // The settings above have to be in place by now, because libavcodec reads them when the
    // encoder is opened.
    if (avcodec_open2(c, codec, nullptr) < 0) {
        error = "cannot open the video encoder";
        return nullptr;
    }
    e->m_frame->format = AV_PIX_FMT_YUV420P;
    e->m_frame->width = settings.width;
    e->m_frame->height = settings.height;
    if (av_frame_get_buffer(e->m_frame, 0) < 0) {
        error = "out of memory";
        return nullptr;
    }
    return e;
}

// The libavcodec free functions accept pointers that are still null, so this also works for a
// half-opened encoder and for the record stream.
VideoEncoder::~VideoEncoder() {
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

// Both H.264 variants share one tag; the record stream has its own.
uint32_t VideoEncoder::codecTag() const {
    if (m_settings.codec == VideoCodec::Talvik)
        return kVideoTagTalvik;
    return m_settings.codec == VideoCodec::Mpeg4 ? kVideoTagMpeg4 : kVideoTagH264;
}

// Call this before drawing each picture: if the buffer is shared, the frame gets a new one, so
// plane pointers and strides from an earlier call may no longer be valid.
AVFrame* VideoEncoder::picture() {
    // The encoder may still hold the previous picture's buffer.
    return av_frame_make_writable(m_frame) < 0 ? nullptr : m_frame;
}

// The record stream gives exactly one picture per call. With libavcodec a call may append none or
// several, so callers should go by each picture's index.
bool VideoEncoder::encode(int64_t index, std::vector<EncodedPicture>& out) {
    if (m_talvik) {
        try {
            TalvikPicture p =
                m_talvik->encode(index, m_frame->data[0], m_frame->linesize[0], m_frame->data[1],
                                 m_frame->linesize[1], m_frame->data[2], m_frame->linesize[2]);
            out.push_back({index, p.key, std::move(p.payload), std::move(p.original), p.motion});
        } catch (const talvik_wrap::SyntaxError&) {
            return false;
        }
        return true;
    }
    m_frame->pts = index;
    // The frame is reused, so the type is reset to leave the choice of key frames to the encoder.
    m_frame->pict_type = AV_PICTURE_TYPE_NONE;
    return send(m_frame, out);
}

bool VideoEncoder::flush(std::vector<EncodedPicture>& out) {
    if (m_talvik)
        return true; // the record stream encoder has no delay
    // A null frame tells libavcodec that the input has ended; after this the encoder takes no more
    // pictures.
    return send(nullptr, out);
}

// Takes out every packet that is ready after each frame, so the encoder has room for the next one.
bool VideoEncoder::send(AVFrame* frame, std::vector<EncodedPicture>& out) {
    if (avcodec_send_frame(m_context, frame) < 0)
        return false;
    for (;;) {
        const int r = avcodec_receive_packet(m_context, m_packet);
        // Neither is a failure: EAGAIN means the encoder wants more input, EOF that it is fully
        // drained.
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF)
            return true;
        if (r < 0)
            return false;
        EncodedPicture p;
        // The timestamp comes back unchanged from encode(), which ties the packet to its input
        // picture.
        p.index = m_packet->pts;
        p.key = (m_packet->flags & AV_PKT_FLAG_KEY) != 0;
        if (m_settings.codec == VideoCodec::H264Camera)
            p.bytes = keepSlicesOnly({m_packet->data, static_cast<size_t>(m_packet->size)});
        else
            p.bytes.assign(m_packet->data, m_packet->data + m_packet->size);
        out.push_back(std::move(p));
        // The bytes were copied above, so the packet can give up its buffer and be used again.
        av_packet_unref(m_packet);
    }
}

} // namespace corvexa::msdmux
