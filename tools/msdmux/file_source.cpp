/*
 * Turns a media file into pictures at a fixed rate and a run of sound samples, decoding only as
 * far as a request needs. fillPicture() and readAudio() each call pump() until their own queue
 * holds enough. Both kinds of packet come from the same file position, so a request for sound can
 * also queue pictures, and the reverse. open() must have succeeded before either is called.
 */
#include "tools/msdmux/media_source.h"
#include "tools/msdmux/video_encoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <deque>
#include <vector>

namespace corvexa::msdmux {

namespace {

constexpr double kTimeSlack = 1e-6; // seconds

// Has no destructor: whoever takes an entry out of the queue must free its frame.
struct TimedPicture {
    double time = 0; // seconds from the first picture
    AVFrame* frame = nullptr;
};

// Decodes the best video stream and (when there is one) the best audio
// stream, converting pictures to the output size and sound to 8000 Hz mono.
// Pictures are resampled to the output frame rate by showing, at each output
// time, the latest input picture not later than it.
class FileSource final : public MediaSource {
public:
    // Also runs after an open() that failed halfway; the libraries' free functions accept pointers
    // that are still null.
    ~FileSource() override {
        for (TimedPicture& p : m_pictures)
            av_frame_free(&p.frame);
        av_frame_free(&m_decoded);
        av_packet_free(&m_packet);
        sws_freeContext(m_scaler);
        swr_free(&m_resampler);
        avcodec_free_context(&m_video);
        avcodec_free_context(&m_audio);
        avformat_close_input(&m_format);
    }

    // A width or height of zero or less asks for the video's own. Both are passed back as the size
    // really used, which the pictures given to fillPicture() must have.
    bool open(const std::string& path, int& width, int& height, int fps, std::string& error) {
        m_fps = fps;
        if (avformat_open_input(&m_format, path.c_str(), nullptr, nullptr) < 0) {
            error = "cannot open " + path;
            return false;
        }
        if (avformat_find_stream_info(m_format, nullptr) < 0) {
            error = "cannot read the streams of " + path;
            return false;
        }
        m_videoStream = openDecoder(AVMEDIA_TYPE_VIDEO, &m_video);
        if (m_videoStream < 0) {
            error = path + " has no video stream that libavcodec can decode";
            return false;
        }
        m_audioStream = openDecoder(AVMEDIA_TYPE_AUDIO, &m_audio);
        // Sound is optional: if it cannot be decoded or resampled, the source goes on as one
        // without sound. With the index at -1, pump() ignores the audio packets.
        if (m_audioStream >= 0 && !openResampler())
            m_audioStream = -1;
        const AVRational rate = m_format->streams[m_videoStream]->avg_frame_rate;
        // An unknown rate is reported with a zero in it; the default of 0.04 seconds then stays.
        if (rate.num > 0 && rate.den > 0)
            m_inputFrameSeconds = av_q2d(av_inv_q(rate));
        if (width <= 0)
            width = m_video->width;
        if (height <= 0)
            height = m_video->height;
        width = evenDimension(width);
        height = evenDimension(height);
        m_width = width;
        m_height = height;
        m_decoded = av_frame_alloc();
        m_packet = av_packet_alloc();
        if (!m_decoded || !m_packet) {
            error = "out of memory";
            return false;
        }
        return true;
    }

    // Indexes must not go backwards, because pictures that have had their time are freed. False
    // means the input is over or the copy failed.
    bool fillPicture(int64_t index, AVFrame* picture) override {
        // A little late, so that input and output times that only differ by
        // rounding count as the same moment.
        const double t = static_cast<double>(index) / m_fps + kTimeSlack;
        // The latest picture not after t is known only once a later one has been decoded, or the
        // file has ended. With input at 25 pictures a second and output at 10, index 1 is at 0.1
        // s: the picture at 0.12 must be read before the one at 0.08 can be chosen.
        while (!m_ended && (m_pictures.empty() || m_pictures.back().time <= t))
            pump();
        // The front is dropped only when its successor is due too, so one picture remains to be
        // shown again if the output rate is higher than the input's.
        while (m_pictures.size() >= 2 && m_pictures[1].time <= t) {
            av_frame_free(&m_pictures.front().frame);
            m_pictures.pop_front();
        }
        if (m_pictures.empty())
            return false;
        // After the last input picture has had its time, the input is over.
        if (m_ended && m_pictures.size() == 1 && t >= m_pictures.back().time + m_inputFrameSeconds)
            return false;
        return av_frame_copy(picture, m_pictures.front().frame) >= 0;
    }

    // Returns fewer than count samples only at the end of the file. Meant for a source with
    // hasAudio(): without sound the queue cannot fill, and the loop would decode all the remaining
    // pictures first.
    size_t readAudio(int16_t* out, size_t count) override {
        while (!m_ended && m_samples.size() < count)
            pump();
        const size_t n = std::min(count, m_samples.size());
        std::copy_n(m_samples.begin(), n, out);
        m_samples.erase(m_samples.begin(), m_samples.begin() + static_cast<ptrdiff_t>(n));
        return n;
    }

    bool hasAudio() const override { return m_audioStream >= 0; }

private:
    // Returns the stream's index, or -1 with the context null again, so a failure leaves nothing
    // half open.
    int openDecoder(AVMediaType type, AVCodecContext** context) {
        const AVCodec* codec = nullptr;
        const int stream = av_find_best_stream(m_format, type, -1, -1, &codec, 0);
        if (stream < 0 || !codec)
            return -1;
        *context = avcodec_alloc_context3(codec);
        if (!*context ||
            avcodec_parameters_to_context(*context, m_format->streams[stream]->codecpar) < 0 ||
            avcodec_open2(*context, codec, nullptr) < 0) {
            avcodec_free_context(context);
            return -1;
        }
        return stream;
    }

    // The input side is fixed here from the opened decoder, so this must come after openDecoder()
    // for the audio stream.
    bool openResampler() {
        AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
        return swr_alloc_set_opts2(&m_resampler, &mono, AV_SAMPLE_FMT_S16, 8000,
                                   &m_audio->ch_layout, m_audio->sample_fmt, m_audio->sample_rate,
                                   0, nullptr) >= 0 &&
               swr_init(m_resampler) >= 0;
    }

    // Reads and decodes one packet; at the end of the file drains both decoders.
    void pump() {
        // A read error counts as the end of the file too. Decoders hold back frames while they
        // reorder, so both are drained before m_ended is set; after that the callers' loops no
        // longer come here.
        if (av_read_frame(m_format, m_packet) < 0) {
            drain(m_video, true);
            if (m_audioStream >= 0)
                drain(m_audio, false);
            m_ended = true;
            return;
        }
        if (m_packet->stream_index == m_videoStream) {
            if (avcodec_send_packet(m_video, m_packet) >= 0)
                receive(m_video, true);
        } else if (m_packet->stream_index == m_audioStream) {
            if (avcodec_send_packet(m_audio, m_packet) >= 0)
                receive(m_audio, false);
        }
        // The one packet is reused for each read, so its data is released even when the stream is
        // neither of the two.
        av_packet_unref(m_packet);
    }

    void drain(AVCodecContext* decoder, bool video) {
        // A null packet tells the decoder that no more input follows, so that it hands out the
        // frames it still holds.
        avcodec_send_packet(decoder, nullptr);
        receive(decoder, video);
    }

    void receive(AVCodecContext* decoder, bool video) {
        // One packet can yield no frame or several. Taking all of them each time leaves the
        // decoder ready to accept the next packet.
        while (avcodec_receive_frame(decoder, m_decoded) >= 0) {
            if (video)
                keepPicture();
            else
                keepSound();
            av_frame_unref(m_decoded);
        }
    }

    void keepPicture() {
        // Raw elementary streams carry no timestamps: such pictures follow
        // each other at the stream's frame rate.
        const AVStream* s = m_format->streams[m_videoStream];
        const int64_t pts = m_decoded->best_effort_timestamp;
        double time = m_lastTime + m_inputFrameSeconds;
        // Times count from the first picture, since many files do not start at zero. With a time
        // base of 1/90000, a first timestamp of 3600 gives 0 and a following 7200 gives 0.04 s.
        if (pts != AV_NOPTS_VALUE) {
            time = static_cast<double>(pts) * av_q2d(s->time_base);
            if (!m_haveFirstTime)
                m_firstTime = time;
            time -= m_firstTime;
        } else if (!m_haveFirstTime) {
            time = 0;
        }
        m_haveFirstTime = true;
        // Set before the conversion, so a picture that fails below still takes up its time and the
        // one before it is shown longer.
        m_lastTime = time;
        // The context is reused while the input's size and format stay the same and replaced when
        // they change in mid-stream.
        m_scaler =
            sws_getCachedContext(m_scaler, m_decoded->width, m_decoded->height,
                                 static_cast<AVPixelFormat>(m_decoded->format), m_width, m_height,
                                 AV_PIX_FMT_YUV420P, SWS_BICUBIC, nullptr, nullptr, nullptr);
        // The queue needs a frame of its own, because m_decoded is overwritten by the next
        // picture.
        AVFrame* out = av_frame_alloc();
        if (!m_scaler || !out) {
            av_frame_free(&out);
            return;
        }
        out->format = AV_PIX_FMT_YUV420P;
        out->width = m_width;
        out->height = m_height;
        if (av_frame_get_buffer(out, 0) < 0 ||
            sws_scale(m_scaler, m_decoded->data, m_decoded->linesize, 0, m_decoded->height,
                      out->data, out->linesize) <= 0) {
            av_frame_free(&out);
            return;
        }
        m_pictures.push_back({time, out});
    }

    void keepSound() {
        // An upper bound that includes samples the resampler still holds from earlier calls. The
        // count really written is the result of swr_convert(): 1024 samples at 48000 Hz come to
        // about 171.
        const int room = swr_get_out_samples(m_resampler, m_decoded->nb_samples);
        if (room <= 0)
            return;
        std::vector<int16_t> pcm(static_cast<size_t>(room));
        // Mono 16-bit output needs a single plane.
        uint8_t* outPlanes[1] = {reinterpret_cast<uint8_t*>(pcm.data())};
        const int got = swr_convert(m_resampler, outPlanes, room,
                                    const_cast<const uint8_t**>(m_decoded->extended_data),
                                    m_decoded->nb_samples);
        if (got > 0)
            m_samples.insert(m_samples.end(), pcm.begin(), pcm.begin() + got);
    }

    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_video = nullptr;
    AVCodecContext* m_audio = nullptr;
    SwsContext* m_scaler = nullptr;
    SwrContext* m_resampler = nullptr;
    AVFrame* m_decoded = nullptr;
    AVPacket* m_packet = nullptr;
    int m_videoStream = -1;
    int m_audioStream = -1;
    int m_fps = 25;
    int m_width = 0;
    int m_height = 0;
    // One picture at 25 a second, used when the stream states no rate.
    double m_inputFrameSeconds = 0.04;
    bool m_haveFirstTime = false;
    double m_firstTime = 0;
    double m_lastTime = 0;
    bool m_ended = false;
    // Oldest first; the queue owns the frames, already scaled to the output size.
    std::deque<TimedPicture> m_pictures;
    std::deque<int16_t> m_samples;
};

} // namespace

// Returns null with the reason in error on failure; whatever had been opened by then is released
// with the source.
std::unique_ptr<MediaSource> openMediaFile(const std::string& path, int& width, int& height,
                                           int fps, std::string& error) {
    auto source = std::make_unique<FileSource>();
    if (!source->open(path, width, height, fps, error))
        return nullptr;
    return source;
}

} // namespace corvexa::msdmux
