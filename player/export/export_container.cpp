/*
 * Writes a cut of a recording as a Matroska or MP4 file through libavformat. ContainerWriter::open
 * sets up the video, optional sound and subtitle streams and writes the header; write then walks
 * the cut second by second, sending a time cue, the pictures and the sound, and ends by draining
 * the encoders and writing the trailer. Pictures are copied unless the recording is the camera
 * record stream, which VideoReencoder decodes and encodes again; sound is copied, unpacked to PCM
 * or encoded to AAC. Timestamps count from the start of the first second, and writeContainer
 * deletes the file when a step fails.
 */
#include "player/export/export_container.h"

#include "common/adpcm.h"
#include "common/g723_24.h"
#include "player/engine/canned_h264_headers.h"
#include "player/engine/talvik_video_decoder.h"
#include "talvik/include/talvik.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
}

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>

namespace corvexa::exporting {

namespace {

constexpr int kSampleRate = 8000; // every codec of the recordings
const AVRational kMillisecond = {1, 1000};

// An encoder's information messages (libx264's and the AAC encoder's closing
// statistics) sink one level, below libav's default: an export from the
// window prints nothing on its terminal, and its warnings and errors still
// show (each one level milder). The offset is the context's own, so the
// process's log level stays as its program set it.
void quietStatistics(AVCodecContext* encoder) {
    // AV_LOG_VERBOSE is 40 and AV_LOG_INFO 32, so 8 is added to the level of a message: an
    // information message counts as 40, above the default limit of 32, and a warning at 24 counts
    // as 32 and still shows.
    encoder->log_level_offset = AV_LOG_VERBOSE - AV_LOG_INFO;
}

// The Annex B units of data: [begin, end) of each unit's bytes after its start code.
std::vector<std::span<const uint8_t>> annexBUnits(std::span<const uint8_t> data) {
    std::vector<std::span<const uint8_t>> units;
    size_t start = SIZE_MAX;
    for (size_t k = 0; k + 3 <= data.size(); ++k) {
        if (data[k] == 0 && data[k + 1] == 0 && data[k + 2] == 1) {
            if (start != SIZE_MAX) {
                size_t end = k;
                // Zero bytes before a start code are not part of the unit: they are the first byte
                // of a 4-byte start code or padding. For 00 00 00 01 67 AA 00 00 00 01 68 the
                // first unit comes out as 67 AA.
                while (end > start && data[end - 1] == 0)
                    --end;
                units.push_back(data.subspan(start, end - start));
            }
            start = k + 3;
            k += 2;
        }
    }
    if (start != SIZE_MAX && start < data.size())
        units.push_back(data.subspan(start));
    return units;
}

// The SPS and PPS units of data, each behind a 4-byte start code.
std::vector<uint8_t> parameterSets(std::span<const uint8_t> data) {
    std::vector<uint8_t> out;
    for (const auto unit : annexBUnits(data)) {
        if (unit.empty() || (unit[0] & 0x80))
            continue; // not an H.264 unit (the MPEG-4 Visual starts in the canned headers)
        // The low five bits are the unit type: 0x67 gives 7, a sequence parameter set, 0x68 gives
        // 8, a picture parameter set, and 0x65 gives 5, a picture slice that is left out.
        const int type = unit[0] & 0x1f;
        if (type == 7 || type == 8) {
            out.insert(out.end(), {0, 0, 0, 1});
            out.insert(out.end(), unit.begin(), unit.end());
        }
    }
    return out;
}

const VideoFrameRecord& firstFrame(const RecordingCut& cut) {
    for (const CutSecond& s : cut.seconds)
        if (!s.video.empty())
            return s.video.front();
    return cut.seconds.front().video.front(); // cutRecording never returns a cut without frames
}

// Decodes a recording's sound blocks to 16-bit PCM with the player's decoders,
// keeping each codec's state from block to block as the player does.
class SoundDecoder {
public:
    // Only the state the tag needs is created; the other pointer stays null. A tag that is neither
    // G.723 nor ADPCM needs no state, as decode treats it as G.711.
    explicit SoundDecoder(uint32_t tag) : m_tag(tag) {
        if (tag == kAudioTagG723)
            m_g723 = g723_24_initialize();
        else if (tag == kAudioTagAdpcm)
            m_adpcm = adpcm_dec_init(20);
    }
    ~SoundDecoder() {
        g723_24_close(m_g723);
        adpcm_close(m_adpcm);
    }
    SoundDecoder(const SoundDecoder&) = delete;
    SoundDecoder& operator=(const SoundDecoder&) = delete;

    // Returns an empty vector for a missing, empty or over-long block and when the decoder could
    // not be made or fails, so one bad block costs its own sound and not the export. Blocks must
    // come in recording order, since the G.723 and ADPCM states carry over.
    std::vector<int16_t> decode(const uint8_t* data, size_t length) {
        std::vector<int16_t> pcm;
        if (!data || length == 0 || length > 0xffff)
            return pcm;
        if (m_tag == kAudioTagG723) {
            // G.723 at 24 kbit/s packs a sample into 3 bits, so 240 bytes hold 640 samples and the
            // capacity is 1380, room for twice that and 100 more. The buffer is cut to the count
            // returned afterwards.
            const int capacity = int(16 * length / 3 + 100);
            pcm.resize(size_t(capacity));
            const int n =
                m_g723 ? g723_24_decode(m_g723, pcm.data(), data, int(length), capacity) : 0;
            pcm.resize(size_t(std::max(n, 0)));
        } else if (m_tag == kAudioTagAdpcm) {
            const int capacity = int(4 * length + 100);
            pcm.resize(size_t(capacity));
            const int n =
                m_adpcm ? adpcm_decode(m_adpcm, pcm.data(), data, int(length), capacity) : 0;
            pcm.resize(size_t(std::max(n, 0)));
        } else {
            pcm.resize(length);
            AUDIO_g711Decode(data, pcm.data(), int(length));
        }
        return pcm;
    }

private:
    uint32_t m_tag;
    g723_24_state* m_g723 = nullptr;
    adpcm_state* m_adpcm = nullptr;
};

std::string utcDateTime(uint32_t seconds, const char* format) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    // The formats used here give 19 characters. A longer one must still fit 64 bytes with its
    // terminator, since strftime leaves the buffer undefined when it runs out of room.
    char text[64];
    std::strftime(text, sizeof text, format, &tm);
    return text;
}

struct FormatContextDeleter {
    void operator()(AVFormatContext* c) const {
        // The output file is opened separately by avio_open and avformat_free_context does not
        // close it, so it is closed first, while the context still holds its pointer.
        if (c && c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecContextDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

std::string avError(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// An empty vector leaves the parameters without extradata and counts as success. The bytes are
// copied into memory from libav's allocator because par takes ownership and libav frees it; the
// zeroed padding after them is required by libav's readers, which may read past the end.
bool setExtradata(AVCodecParameters* par, const std::vector<uint8_t>& bytes) {
    if (bytes.empty())
        return true;
    par->extradata = static_cast<uint8_t*>(av_mallocz(bytes.size() + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!par->extradata)
        return false;
    std::copy(bytes.begin(), bytes.end(), par->extradata);
    par->extradata_size = static_cast<int>(bytes.size());
    return true;
}

// The sample description of an MP4 text track (font, colours, placement), as
// libavcodec's mov_text encoder makes it from a plain subtitle style: white
// sans text at the bottom.
std::vector<uint8_t> movTextSampleEntry() {
    static const char kStyle[] =
        "[Script Info]\r\nScriptType: v4.00+\r\nPlayResX: 384\r\nPlayResY: 288\r\n\r\n"
        "[V4+ Styles]\r\nFormat: Name, Fontname, Fontsize, PrimaryColour, SecondaryColour, "
        "OutlineColour, BackColour, Bold, Italic, Underline, StrikeOut, ScaleX, ScaleY, Spacing, "
        "Angle, BorderStyle, Outline, Shadow, Alignment, MarginL, MarginR, MarginV, Encoding\r\n"
        "Style: Default,Sans,16,&Hffffff,&Hffffff,&H0,&H0,0,0,0,0,100,100,0,0,1,1,0,2,10,10,10,0"
        "\r\n\r\n[Events]\r\nFormat: Layer, Start, End, Style, Name, MarginL, MarginR, MarginV, "
        "Effect, Text\r\n";
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MOV_TEXT);
    if (!codec)
        return {};
    std::unique_ptr<AVCodecContext, CodecContextDeleter> c(avcodec_alloc_context3(codec));
    if (!c)
        return {};
    quietStatistics(c.get());
    c->time_base = kMillisecond;
    // The header must come from av_mallocz, as the codec context frees it. The copy includes the
    // terminating zero and the size leaves it out, which is how libavcodec expects a subtitle
    // header.
    c->subtitle_header = static_cast<uint8_t*>(av_mallocz(sizeof kStyle));
    if (!c->subtitle_header)
        return {};
    std::copy(kStyle, kStyle + sizeof kStyle, reinterpret_cast<char*>(c->subtitle_header));
    c->subtitle_header_size = static_cast<int>(sizeof kStyle - 1);
    if (avcodec_open2(c.get(), codec, nullptr) < 0 || c->extradata_size <= 0)
        return {};
    return {c->extradata, c->extradata + c->extradata_size};
}

// The camera record stream's pictures, decoded by libtalvik (the post-filter
// off: the pictures the stream codes) and encoded by libx264. Each picture
// keeps its frame's recorded time as its timestamp, in milliseconds from the
// export's time 0; the encoder's packets go to the muxer as they come.
class VideoReencoder final : public IPictureSink {
public:
    using PacketOut = std::function<bool(AVPacket*, std::string&)>;

    bool open(int width, int height, bool globalHeader, std::string& error) {
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        if (!codec) {
            error = "libavcodec has no libx264 encoder to re-encode the camera record stream; "
                    "export it as .msd";
            return false;
        }
        m_encoder.reset(avcodec_alloc_context3(codec));
        m_frame.reset(av_frame_alloc());
        m_packet.reset(av_packet_alloc());
        if (!m_encoder || !m_frame || !m_packet) {
            error = "out of memory";
            return false;
        }
        quietStatistics(m_encoder.get());
        m_encoder->width = width;
        m_encoder->height = height;
        m_encoder->pix_fmt = AV_PIX_FMT_YUV420P;
        m_encoder->time_base = kMillisecond;
        m_encoder->max_b_frames = 0; // decode order is presentation order, as in the source
        // With a global header the encoder puts its parameter sets in extradata, where the
        // container wants them, rather than in front of key pictures. The flag has effect only
        // when set before avcodec_open2.
        if (globalHeader)
            m_encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(m_encoder->priv_data, "preset", kReencodePreset, 0);
        av_opt_set_int(m_encoder->priv_data, "crf", kReencodeCrf, 0);
        int rc = avcodec_open2(m_encoder.get(), codec, nullptr);
        if (rc < 0) {
            error = "cannot open libx264: " + avError(rc);
            return false;
        }
        m_frame->format = AV_PIX_FMT_YUV420P;
        m_frame->width = width;
        m_frame->height = height;
        if (av_frame_get_buffer(m_frame.get(), 0) < 0) {
            error = "out of memory";
            return false;
        }
        m_decoder = openTalvikVideoDecoder(*this, m_deblocking);
        if (!m_decoder) {
            error = "cannot open the camera record stream decoder";
            return false;
        }
        return true;
    }

    const AVCodecContext* encoder() const { return m_encoder.get(); }

    // Feeds one record payload; its pictures go through the encoder to out.
    bool feed(const VideoFrameRecord& f, uint32_t second, int64_t originMs, const PacketOut& out,
              std::string& error) {
        m_originMs = originMs;
        // Pictures come back through OnDecodedPicture inside the decode call, which finds the
        // receiver here. It is cleared afterwards because out belongs to the caller, while
        // m_originMs stays for a picture that finish may bring.
        m_out = &out;
        // The result is ignored: a payload the decoder refuses yields no picture and the export
        // goes on. Failures of the encoder or the muxer arrive through m_error instead.
        m_decoder->decode(f.payload, f.length, second, f.milliseconds, m_first);
        m_first = false;
        m_out = nullptr;
        error = m_error;
        return m_error.empty();
    }

    // Closes the decoder (handing over any picture it holds) and drains the encoder.
    bool finish(const PacketOut& out, std::string& error) {
        m_out = &out;
        // m_out is set first because closing the decoder can deliver a last picture, which must be
        // encoded before the null frame tells the encoder that no more will come.
        m_decoder.reset();
        if (m_error.empty() && sendFrame(nullptr))
            drain();
        m_out = nullptr;
        error = m_error;
        return m_error.empty();
    }

    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t second,
                          uint32_t milliseconds) override {
        // After the first failure later pictures are dropped, so the first message survives. A
        // picture of another size cannot go into the encoder, whose size is fixed when it opens,
        // and is skipped without an error.
        if (!m_error.empty() || p.width != m_encoder->width || p.height != m_encoder->height)
            return false;
        // The encoder may still hold a reference to the buffer sent last; this gives the frame a
        // buffer of its own in that case, so the copy does not overwrite a picture being encoded.
        if (av_frame_make_writable(m_frame.get()) < 0) {
            m_error = "out of memory";
            return false;
        }
        const uint8_t* planes[3] = {p.y, p.u, p.v};
        const int strides[3] = {p.yStride, p.uStride, p.vStride};
        av_image_copy(m_frame->data, m_frame->linesize, planes, strides, AV_PIX_FMT_YUV420P,
                      p.width, p.height);
        // With an origin of 3000, a picture at second 5 and 40 ms gets 2040; a second one at the
        // same moment gets 2041, and a third 2042.
        int64_t pts = static_cast<int64_t>(second) * 1000 + milliseconds - m_originMs;
        if (m_lastPts && pts <= *m_lastPts)
            pts = *m_lastPts + 1; // two pictures at one millisecond: the encoder needs an order
        m_lastPts = pts;
        m_frame->pts = pts;
        return sendFrame(m_frame.get()) && drain();
    }

private:
    bool sendFrame(const AVFrame* frame) {
        const int rc = avcodec_send_frame(m_encoder.get(), frame);
        if (rc < 0) {
            m_error = "libx264 refused a picture: " + avError(rc);
            return false;
        }
        return true;
    }
    // Stops when the encoder wants another picture or, after the null frame, has given its last
    // packet. Draining after each picture keeps the encoder's output from filling up, which would
    // make it refuse the next one. The callback reports its own failure in m_error.
    bool drain() {
        while (avcodec_receive_packet(m_encoder.get(), m_packet.get()) == 0) {
            if (!(*m_out)(m_packet.get(), m_error))
                return false;
        }
        return true;
    }

    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_encoder;
    std::unique_ptr<AVFrame, FrameDeleter> m_frame;
    std::unique_ptr<AVPacket, PacketDeleter> m_packet;
    const std::atomic<bool> m_deblocking{false};
    std::unique_ptr<IVideoDecoder> m_decoder; // after what it hands pictures to
    const PacketOut* m_out = nullptr;
    int64_t m_originMs = 0;
    std::optional<int64_t> m_lastPts;
    bool m_first = true;
    std::string m_error;
};

// The muxing of one export; every stream's time base is asked as 1/1000 and
// packets are rescaled to what the muxer chose.
class ContainerWriter {
public:
    ContainerWriter(ContainerKind kind, const RecordingCut& cut) : m_kind(kind), m_cut(cut) {}

    bool write(const std::string& path, const ExportControl& control, std::string& error);

private:
    bool open(const std::string& path, std::string& error);
    bool openAac(std::string& error);
    bool send(AVPacket* packet, AVStream* stream, std::string& error);
    bool writeAudio(const CutSecond& s, std::string& error);
    bool encodeAac(bool flush, std::string& error);
    bool writeCue(const CutSecond& s, std::string& error);

    ContainerKind m_kind;
    // Held by reference: the cut must outlive the writer and have at least one second.
    const RecordingCut& m_cut;
    int64_t m_originMs = 0; // the first second's start: time 0 of the export
    std::unique_ptr<AVFormatContext, FormatContextDeleter> m_format;
    AVStream* m_video = nullptr;
    AVStream* m_audio = nullptr;
    AVStream* m_subtitle = nullptr;
    std::unique_ptr<AVCodecContext, CodecContextDeleter> m_aac;
    std::unique_ptr<VideoReencoder> m_reencoder; // the camera record stream only
    std::unique_ptr<SoundDecoder> m_sound;
    // Reused for cues, sound and copied pictures. av_interleaved_write_frame takes over the data
    // and leaves the packet blank, so it can be filled again after send.
    std::unique_ptr<AVPacket, PacketDeleter> m_packet{av_packet_alloc()};
    // Sound written so far, in samples from time 0: the next block never starts before it.
    int64_t m_soundEnd = 0;
    // MP4: PCM waiting for the AAC encoder, from sample m_pendingStart on.
    std::vector<int16_t> m_pending;
    int64_t m_pendingStart = 0;
    bool m_aacStarted = false;
};

// Sets up the streams, then the metadata, then the file, in that order because
// avformat_write_header fixes the streams and may replace their time bases. A false return with
// error left empty means an allocation failed; writeContainer supplies the message.
bool ContainerWriter::open(const std::string& path, std::string& error) {
    AVFormatContext* raw = nullptr;
    const char* format = m_kind == ContainerKind::Matroska ? "matroska" : "mp4";
    int rc = avformat_alloc_output_context2(&raw, nullptr, format, path.c_str());
    if (rc < 0 || !raw) {
        error = "cannot make a " + std::string(format) + " file: " + avError(rc);
        return false;
    }
    m_format.reset(raw);
    const RecordingHeader& h = m_cut.header;

    m_video = avformat_new_stream(raw, nullptr);
    if (!m_video)
        return false;
    AVCodecParameters* vp = m_video->codecpar;
    if (containerReencodes(h)) {
        m_reencoder = std::make_unique<VideoReencoder>();
        if (!m_reencoder->open(h.width, h.height, raw->oformat->flags & AVFMT_GLOBALHEADER, error))
            return false;
        rc = avcodec_parameters_from_context(vp, m_reencoder->encoder());
        if (rc < 0) {
            error = "libx264 parameters: " + avError(rc);
            return false;
        }
    } else {
        vp->codec_type = AVMEDIA_TYPE_VIDEO;
        vp->codec_id = h.videoCodecTag == kVideoTagMpeg4 ? AV_CODEC_ID_MPEG4 : AV_CODEC_ID_H264;
        vp->width = h.width;
        vp->height = h.height;
        if (!setExtradata(vp, videoCodecData(m_cut))) {
            error = "out of memory";
            return false;
        }
    }
    m_video->time_base = kMillisecond;

    bool anySound = false;
    for (const CutSecond& s : m_cut.seconds)
        anySound = anySound || !s.audio.empty();
    if (anySound) {
        m_audio = avformat_new_stream(raw, nullptr);
        if (!m_audio)
            return false;
        m_sound = std::make_unique<SoundDecoder>(h.audioCodecTag);
        AVCodecParameters* ap = m_audio->codecpar;
        ap->codec_type = AVMEDIA_TYPE_AUDIO;
        ap->sample_rate = kSampleRate;
        av_channel_layout_default(&ap->ch_layout, 1);
        m_audio->time_base = AVRational{1, kSampleRate};
        if (m_kind == ContainerKind::Mp4) {
            if (!openAac(error))
                return false;
            rc = avcodec_parameters_from_context(ap, m_aac.get());
            if (rc < 0) {
                error = "AAC parameters: " + avError(rc);
                return false;
            }
        } else if (h.audioCodecTag == kAudioTagG723 || h.audioCodecTag == kAudioTagAdpcm) {
            ap->codec_id = AV_CODEC_ID_PCM_S16LE;
            ap->bits_per_coded_sample = 16;
        } else {
            ap->codec_id = AV_CODEC_ID_PCM_MULAW; // copied: any other tag plays as G.711 u-law
            ap->bits_per_coded_sample = 8;
        }
    }

    m_subtitle = avformat_new_stream(raw, nullptr);
    if (!m_subtitle)
        return false;
    m_subtitle->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    m_subtitle->codecpar->codec_id =
        m_kind == ContainerKind::Matroska ? AV_CODEC_ID_SUBRIP : AV_CODEC_ID_MOV_TEXT;
    m_subtitle->time_base = kMillisecond;
    av_dict_set(&m_subtitle->metadata, "title", "recorded time", 0);
    if (m_kind == ContainerKind::Mp4 && !setExtradata(m_subtitle->codecpar, movTextSampleEntry())) {
        error = "cannot describe the subtitle track";
        return false;
    }

    // The first frame's recorded time, to the microsecond as libavformat writes it.
    const uint32_t firstSecond = static_cast<uint32_t>(m_cut.firstFrameMs / 1000);
    char created[48];
    // The milliseconds are scaled to six digits: 250 ms becomes 250000 and prints as .250000Z,
    // while 5 ms prints as .005000Z.
    std::snprintf(created, sizeof created, "%s.%06dZ",
                  utcDateTime(firstSecond, "%Y-%m-%dT%H:%M:%S").c_str(),
                  static_cast<int>(m_cut.firstFrameMs % 1000) * 1000);
    av_dict_set(&raw->metadata, "creation_time", created, 0);

    rc = avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        error = "cannot write " + path + ": " + avError(rc);
        return false;
    }
    rc = avformat_write_header(raw, nullptr);
    if (rc < 0) {
        error = "cannot start the file: " + avError(rc);
        return false;
    }
    return true;
}

bool ContainerWriter::openAac(std::string& error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        error = "libavcodec has no AAC encoder";
        return false;
    }
    m_aac.reset(avcodec_alloc_context3(codec));
    if (!m_aac)
        return false;
    quietStatistics(m_aac.get());
    m_aac->sample_rate = kSampleRate;
    // libavcodec's own AAC encoder accepts only planar floats, which is why encodeAac converts the
    // 16-bit samples.
    m_aac->sample_fmt = AV_SAMPLE_FMT_FLTP;
    av_channel_layout_default(&m_aac->ch_layout, 1);
    m_aac->bit_rate = 32000;
    m_aac->time_base = AVRational{1, kSampleRate};
    if (m_format->oformat->flags & AVFMT_GLOBALHEADER)
        m_aac->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    const int rc = avcodec_open2(m_aac.get(), codec, nullptr);
    if (rc < 0) {
        error = "cannot open the AAC encoder: " + avError(rc);
        return false;
    }
    return true;
}

// Expects timestamps already in the stream's time base. libavformat may hold the packet back to
// interleave the tracks by decode time, so the cue, pictures and sound of a second may be sent one
// after another.
bool ContainerWriter::send(AVPacket* packet, AVStream* stream, std::string& error) {
    packet->stream_index = stream->index;
    const int rc = av_interleaved_write_frame(m_format.get(), packet);
    if (rc < 0) {
        error = "cannot write a packet: " + avError(rc);
        return false;
    }
    return true;
}

// Cuts the waiting PCM into the frames the encoder asks for. With 2500 samples waiting and a frame
// size of 1024, two frames go out, 452 samples stay and m_pendingStart moves on by 2048; with
// flush the 452 go out too as a short last frame. A short frame is only allowed at the very end,
// so flush comes once, from the end of write.
bool ContainerWriter::encodeAac(bool flush, std::string& error) {
    const int frameSize = m_aac->frame_size;
    size_t used = 0;
    while (m_pending.size() - used >= static_cast<size_t>(frameSize) ||
           (flush && used < m_pending.size())) {
        const size_t n = std::min(m_pending.size() - used, static_cast<size_t>(frameSize));
        std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
        frame->nb_samples = static_cast<int>(n);
        frame->format = AV_SAMPLE_FMT_FLTP;
        frame->sample_rate = kSampleRate;
        av_channel_layout_default(&frame->ch_layout, 1);
        if (av_frame_get_buffer(frame.get(), 0) < 0) {
            error = "out of memory";
            return false;
        }
        auto* out = reinterpret_cast<float*>(frame->data[0]);
        // Maps -32768 to -1.0 and 32767 to just under 1.0.
        for (size_t k = 0; k < n; ++k)
            out[k] = static_cast<float>(m_pending[used + k]) / 32768.0f;
        frame->pts = m_pendingStart + static_cast<int64_t>(used);
        used += n;
        if (avcodec_send_frame(m_aac.get(), frame.get()) < 0) {
            error = "the AAC encoder refused sound";
            return false;
        }
        while (avcodec_receive_packet(m_aac.get(), m_packet.get()) == 0) {
            av_packet_rescale_ts(m_packet.get(), m_aac->time_base, m_audio->time_base);
            if (!send(m_packet.get(), m_audio, error))
                return false;
        }
    }
    m_pending.erase(m_pending.begin(), m_pending.begin() + static_cast<ptrdiff_t>(used));
    m_pendingStart += static_cast<int64_t>(used);
    if (flush) {
        avcodec_send_frame(m_aac.get(), nullptr);
        while (avcodec_receive_packet(m_aac.get(), m_packet.get()) == 0) {
            av_packet_rescale_ts(m_packet.get(), m_aac->time_base, m_audio->time_base);
            if (!send(m_packet.get(), m_audio, error))
                return false;
        }
    }
    return true;
}

bool ContainerWriter::writeAudio(const CutSecond& s, std::string& error) {
    // The second's sound starts at the second; a second holding more than a
    // second of sound pushes the next one on rather than overlap it.
    int64_t at = (static_cast<int64_t>(s.second.time) * 1000 - m_originMs) * kSampleRate / 1000;
    // A second that begins 3 s after the origin starts at sample 24000. If the sound before it ran
    // to 24200, this one starts there instead.
    at = std::max(at, m_soundEnd);
    const bool copyG711 =
        m_kind == ContainerKind::Matroska && m_audio->codecpar->codec_id == AV_CODEC_ID_PCM_MULAW;
    for (const AudioFrameRecord& block : s.audio) {
        if (copyG711) {
            if (av_new_packet(m_packet.get(), block.length) < 0)
                return false;
            std::copy(block.payload, block.payload + block.length, m_packet->data);
            m_packet->pts = m_packet->dts = at;
            m_packet->duration = block.length;
            m_packet->flags = AV_PKT_FLAG_KEY;
            at += block.length;
            av_packet_rescale_ts(m_packet.get(), AVRational{1, kSampleRate}, m_audio->time_base);
            if (!send(m_packet.get(), m_audio, error))
                return false;
            continue;
        }
        const std::vector<int16_t> pcm = m_sound->decode(block.payload, block.length);
        if (pcm.empty())
            continue;
        if (m_kind == ContainerKind::Matroska) {
            const int bytes = static_cast<int>(pcm.size() * 2);
            if (av_new_packet(m_packet.get(), bytes) < 0)
                return false;
            for (size_t k = 0; k < pcm.size(); ++k) {
                // Low byte first whatever the machine's byte order, as the track is declared
                // little-endian: -2 becomes FE FF.
                m_packet->data[2 * k] = static_cast<uint8_t>(pcm[k] & 0xff);
                m_packet->data[2 * k + 1] = static_cast<uint8_t>((pcm[k] >> 8) & 0xff);
            }
            m_packet->pts = m_packet->dts = at;
            m_packet->duration = static_cast<int64_t>(pcm.size());
            m_packet->flags = AV_PKT_FLAG_KEY;
            av_packet_rescale_ts(m_packet.get(), AVRational{1, kSampleRate}, m_audio->time_base);
            if (!send(m_packet.get(), m_audio, error))
                return false;
        } else {
            // AAC is one continuous stream: a gap in the sound is filled with silence.
            if (!m_aacStarted) {
                // The first sound sets the stream's start, so silence before it is left out and
                // shown by the timestamp alone.
                m_pendingStart = at;
                m_aacStarted = true;
            }
            // If the stored sound ends at sample 12000 and this block starts at 16000, 4000 zeros
            // go in between. The samples in m_pending are timed by their position alone, so
            // without the zeros all later sound would play too early.
            const int64_t pendingEnd = m_pendingStart + static_cast<int64_t>(m_pending.size());
            if (at > pendingEnd)
                m_pending.insert(m_pending.end(), static_cast<size_t>(at - pendingEnd), 0);
            at = std::max(at, pendingEnd);
            m_pending.insert(m_pending.end(), pcm.begin(), pcm.end());
            if (!encodeAac(false, error))
                return false;
        }
        at += static_cast<int64_t>(pcm.size());
        m_soundEnd = at;
    }
    // This is where copied G.711 updates m_soundEnd; a second with no blocks moves it up to that
    // second's start.
    m_soundEnd = std::max(m_soundEnd, at);
    return true;
}

// Shows the second's recorded time for 1000 ms as a subtitle. The text is 19 characters, so an MP4
// sample is 21 bytes starting with 00 13; SubRip in Matroska takes the text alone.
bool ContainerWriter::writeCue(const CutSecond& s, std::string& error) {
    const std::string text = utcDateTime(s.second.time, "%Y-%m-%d %H:%M:%S");
    const bool movText = m_kind == ContainerKind::Mp4;
    const size_t size = text.size() + (movText ? 2 : 0);
    if (av_new_packet(m_packet.get(), static_cast<int>(size)) < 0)
        return false;
    uint8_t* p = m_packet->data;
    if (movText) { // a mov_text sample: the text's length, big-endian, then the text
        *p++ = static_cast<uint8_t>(text.size() >> 8);
        *p++ = static_cast<uint8_t>(text.size() & 0xff);
    }
    std::copy(text.begin(), text.end(), p);
    m_packet->pts = m_packet->dts = static_cast<int64_t>(s.second.time) * 1000 - m_originMs;
    m_packet->duration = 1000;
    m_packet->flags = AV_PKT_FLAG_KEY;
    av_packet_rescale_ts(m_packet.get(), kMillisecond, m_subtitle->time_base);
    return send(m_packet.get(), m_subtitle, error);
}

bool ContainerWriter::write(const std::string& path, const ExportControl& control,
                            std::string& error) {
    if (!m_packet) {
        error = "out of memory";
        return false;
    }
    // The start of the first second, not of its first picture: a picture recorded 300 ms into that
    // second is at time 300.
    m_originMs = static_cast<int64_t>(m_cut.seconds.front().second.time) * 1000;
    if (!open(path, error))
        return false;
    // Each picture lasts until the next one; the last as long as the one before it.
    std::vector<int64_t> times;
    // Collected ahead of the loop because a packet's duration needs the next picture's time, which
    // may lie in a later second.
    for (const CutSecond& s : m_cut.seconds)
        for (const VideoFrameRecord& f : s.video)
            times.push_back(frameTimeMs(s.second, f) - m_originMs);
    // Each packet in milliseconds; a re-encoded one lasts until the next frame
    // of the cut (MP4 would otherwise drop a last picture of no duration).
    const VideoReencoder::PacketOut sendVideo = [this, &times](AVPacket* p, std::string& e) {
        // For picture times 0, 40 and 100, a packet at 40 lasts 60; the one at 100 has no
        // successor and takes the previous gap, also 60. A lone picture gets 40. upper_bound looks
        // for a later time, not an equal one, so pictures sharing a millisecond do not get 0, and
        // it needs times in ascending order.
        if (p->duration <= 0 && !times.empty()) {
            const auto next = std::upper_bound(times.begin(), times.end(), p->pts);
            p->duration = next != times.end() ? *next - p->pts
                          : times.size() > 1  ? times.back() - times[times.size() - 2]
                                              : 40;
            // Two last pictures at the same time give a gap of 0, which this lifts to 1.
            p->duration = std::max<int64_t>(p->duration, 1);
        }
        av_packet_rescale_ts(p, kMillisecond, m_video->time_base);
        return send(p, m_video, e);
    };
    size_t frameIndex = 0;
    for (size_t i = 0; i < m_cut.seconds.size(); ++i) {
        const CutSecond& s = m_cut.seconds[i];
        if (!writeCue(s, error))
            return false;
        for (const VideoFrameRecord& f : s.video) {
            // Cancelling is noticed between pictures; the half-written file is then removed by
            // writeContainer.
            if (control.cancelled()) {
                error = "cancelled";
                return false;
            }
            const size_t k = frameIndex++;
            if (m_reencoder) {
                if (!m_reencoder->feed(f, s.second.time, m_originMs, sendVideo, error))
                    return false;
            } else {
                if (av_new_packet(m_packet.get(), static_cast<int>(f.length)) < 0) {
                    error = "out of memory";
                    return false;
                }
                std::copy(f.payload, f.payload + f.length, m_packet->data);
                m_packet->pts = m_packet->dts = times[k];
                m_packet->duration = k + 1 < times.size() ? times[k + 1] - times[k]
                                     : k > 0              ? times[k] - times[k - 1]
                                                          : 40;
                m_packet->flags = f.frameType == kKeyFrameType ? AV_PKT_FLAG_KEY : 0;
                if (!sendVideo(m_packet.get(), error))
                    return false;
            }
            control.report(static_cast<double>(frameIndex) / static_cast<double>(times.size()));
        }
        if (m_audio && !writeAudio(s, error))
            return false;
    }
    // The encoders hold packets back until they are drained, and those must be in the file before
    // the trailer closes it. MP4's index is written there, so a file without it cannot be played.
    if (m_reencoder && !m_reencoder->finish(sendVideo, error))
        return false;
    if (m_aac && !encodeAac(true, error))
        return false;
    const int rc = av_write_trailer(m_format.get());
    if (rc < 0) {
        error = "cannot finish the file: " + avError(rc);
        return false;
    }
    return true;
}

} // namespace

// Gives the decoder setup that players read from the container. MPEG-4 Visual takes it from the
// first payload, and the result is empty when no picture start is found or the payload begins with
// it; H.264 prefers the recording's own parameter sets and falls back on the canned ones for the
// width.
std::vector<uint8_t> videoCodecData(const RecordingCut& cut) {
    const VideoFrameRecord& first = firstFrame(cut);
    const std::span<const uint8_t> payload(first.payload, first.length);
    if (cut.header.videoCodecTag == kVideoTagMpeg4) {
        // The sequence, object and layer headers before the first picture (00 00 01 B6).
        for (size_t k = 0; k + 4 <= payload.size(); ++k)
            if (payload[k] == 0 && payload[k + 1] == 0 && payload[k + 2] == 1 &&
                payload[k + 3] == 0xb6)
                return {payload.begin(), payload.begin() + static_cast<ptrdiff_t>(k)};
        return {};
    }
    std::vector<uint8_t> own = parameterSets(payload);
    if (!own.empty())
        return own;
    return parameterSets(cannedH264Header(cut.header.width));
}

bool containerReencodes(const RecordingHeader& header) {
    return header.videoCodecTag == kVideoTagTalvik;
}

bool writeContainer(const std::string& path, ContainerKind kind, const RecordingCut& cut,
                    const ExportControl& control, std::string& error) {
    bool ok;
    {
        // The inner scope destroys the writer, which closes the output file, before the file is
        // removed below.
        ContainerWriter writer(kind, cut);
        ok = writer.write(path, control, error);
    }
    if (!ok) {
        if (error.empty())
            error = "out of memory";
        // The error_code form does not throw, and its result is ignored because the file may never
        // have been created.
        std::error_code ignored;
        std::filesystem::remove(path, ignored);
    }
    return ok;
}

} // namespace corvexa::exporting
