/*
 * Computes SHA-256 hashes, checks saved hash lists and writes an MD5 for each decoded picture
 * through ffmpeg's framemd5 muxer. writeFrameMd5 takes one of two routes: a container is read back
 * and decoded by libavcodec, while the records of a cut go through the player's own decoders,
 * which hand their pictures to a sink. Both routes end in a FrameMd5Writer, opened only when the
 * first picture has told its size and pixel format, so the order is start, pictures, finish. A
 * decoder may hold pictures back, so each route drains it before finishing the writer.
 */
#include "player/export/export_proof.h"

#include "player/engine/engine_interfaces.h"
#include "player/engine/video_decoders.h"
#include "player/export/export_container.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
#include <libavutil/sha.h>
}

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace corvexa::exporting {

namespace {

// Two digits a byte, high half first, so 0x0a gives "0a" with its leading zero and a 32-byte
// digest gives the 64 digits that verifySha256File expects.
std::string hex(const uint8_t* bytes, size_t n) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (size_t k = 0; k < n; ++k) {
        text += kDigits[bytes[k] >> 4];
        text += kDigits[bytes[k] & 15];
    }
    return text;
}

struct ShaDeleter {
    void operator()(AVSHA* s) const { av_free(s); }
};

struct InputDeleter {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
// avformat_free_context does not close the output file, so pb is closed first. pb is null when
// start failed before or in avio_open, and then only the context is freed.
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        if (c && c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct PacketDeleter {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameDeleter {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};

// Writes decoded pictures as rawvideo packets into ffmpeg's framemd5 muxer.
class FrameMd5Writer {
public:
    // Opens the muxer for one raw video stream of a fixed size and pixel format. m_out owns the
    // context from the moment it exists, so every later failure here still releases it, and
    // started() is then true even if the header was not written; callers stop at a false return.
    bool start(const std::string& path, int width, int height, int format, AVRational timeBase,
               std::string& error) {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "framemd5", path.c_str()) < 0 || !raw) {
            error = "libavformat has no framemd5 muxer";
            return false;
        }
        m_out.reset(raw);
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s)
            return false;
        s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        s->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        s->codecpar->width = width;
        s->codecpar->height = height;
        s->codecpar->format = format;
        s->time_base = timeBase;
        m_timeBase = timeBase;
        // The header may change the stream's time base to one the muxer prefers. Packets are
        // therefore rescaled from m_timeBase to the stream's own value when they are written, not
        // to the value set above.
        if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(raw, nullptr) < 0) {
            error = "cannot write " + path;
            return false;
        }
        return true;
    }
    // One picture's packed planes at pts (in the time base given to start).
    bool addPacked(const std::vector<uint8_t>& planes, int64_t pts, int64_t duration,
                   std::string& error) {
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        if (!packet || av_new_packet(packet.get(), static_cast<int>(planes.size())) < 0)
            return false;
        std::copy(planes.begin(), planes.end(), packet->data);
        // Raw pictures are not reordered, so the decoding time equals the presentation time.
        packet->pts = packet->dts = pts;
        packet->duration = duration;
        av_packet_rescale_ts(packet.get(), m_timeBase, m_out->streams[0]->time_base);
        if (av_write_frame(m_out.get(), packet.get()) < 0) {
            error = "cannot write the framemd5";
            return false;
        }
        return true;
    }
    // The same for a libavcodec frame, whose rows may carry padding. Copying with alignment 1
    // drops that padding, so the MD5 depends on the picture's bytes alone and not on how the
    // decoder laid out its memory.
    bool add(const AVFrame* frame, std::string& error) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        if (size < 0 || !packet || av_new_packet(packet.get(), size) < 0)
            return false;
        av_image_copy_to_buffer(packet->data, size, frame->data, frame->linesize, format,
                                frame->width, frame->height, 1);
        // best_effort_timestamp is libavcodec's own estimate when the packet had no usable
        // presentation time, and equals the normal one otherwise.
        packet->pts = packet->dts = frame->best_effort_timestamp;
        packet->duration = frame->pkt_duration;
        packet->stream_index = 0;
        av_packet_rescale_ts(packet.get(), m_timeBase, m_out->streams[0]->time_base);
        if (av_write_frame(m_out.get(), packet.get()) < 0) {
            error = "cannot write the framemd5";
            return false;
        }
        return true;
    }
    // The trailer needs a header written before it, so call this only after a successful start.
    // With no output open there is nothing to end and the result is true; frameMd5OfCut asks
    // started() first to tell that case apart.
    bool finish() { return !m_out || av_write_trailer(m_out.get()) >= 0; }
    bool started() const { return m_out != nullptr; }

private:
    std::unique_ptr<AVFormatContext, OutputDeleter> m_out;
    AVRational m_timeBase{1, 1000};
};

// Feeds packets to a decoder and every picture to the writer.
bool decodeInto(AVCodecContext* decoder, const AVPacket* packet, FrameMd5Writer& writer,
                const std::string& outPath, AVRational timeBase, std::string& error) {
    // A null packet starts the drain: the decoder takes no more input and the loop below collects
    // what it still holds. Each call empties the decoder of ready pictures, so it has room for the
    // next packet.
    if (avcodec_send_packet(decoder, packet) < 0 && packet)
        return true; // a refused packet: the decoder goes on with the next
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
        // The first picture opens the output, since only a decoded frame tells the real size and
        // pixel format.
        if (!writer.started() &&
            !writer.start(outPath, frame->width, frame->height, frame->format, timeBase, error))
            return false;
        if (!writer.add(frame.get(), error))
            return false;
        av_frame_unref(frame.get());
    }
    return true;
}

// A decoder ready for packets, or null when the codec is unknown or will not open. Extradata holds
// the codec's setup, such as the H.264 parameter sets that MP4 keeps outside the packets.
std::unique_ptr<AVCodecContext, CodecDeleter> openDecoder(AVCodecID id, const uint8_t* extradata,
                                                          int extradataSize) {
    const AVCodec* codec = avcodec_find_decoder(id);
    if (!codec)
        return nullptr;
    std::unique_ptr<AVCodecContext, CodecDeleter> c(avcodec_alloc_context3(codec));
    if (!c)
        return nullptr;
    c->thread_count = 1;
    if (extradataSize > 0) {
        // libavcodec requires zeroed padding after the data because its readers may run past the
        // end. The buffer comes from av_mallocz because avcodec_free_context releases it with the
        // context.
        c->extradata = static_cast<uint8_t*>(
            av_mallocz(static_cast<size_t>(extradataSize) + AV_INPUT_BUFFER_PADDING_SIZE));
        std::copy(extradata, extradata + extradataSize, c->extradata);
        c->extradata_size = extradataSize;
    }
    if (avcodec_open2(c.get(), codec, nullptr) < 0)
        return nullptr;
    return c;
}

bool frameMd5OfContainer(const std::string& exportPath, const std::string& outPath,
                         std::string& error) {
    AVFormatContext* raw = nullptr;
    if (avformat_open_input(&raw, exportPath.c_str(), nullptr, nullptr) < 0) {
        error = "cannot read back " + exportPath;
        return false;
    }
    // Ownership starts only here: a failed avformat_open_input has already freed the context.
    std::unique_ptr<AVFormatContext, InputDeleter> in(raw);
    if (avformat_find_stream_info(raw, nullptr) < 0) {
        error = "cannot read back " + exportPath;
        return false;
    }
    const int index = av_find_best_stream(raw, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        error = "no video in " + exportPath;
        return false;
    }
    const AVCodecParameters* par = raw->streams[index]->codecpar;
    // The decoder gets its own copy of the extradata, so it does not depend on the stream's
    // parameters afterwards.
    const auto decoder = openDecoder(par->codec_id, par->extradata, par->extradata_size);
    if (!decoder) {
        error = "cannot decode the exported video";
        return false;
    }
    const AVRational timeBase = raw->streams[index]->time_base;
    FrameMd5Writer writer;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        // Packets of other streams, such as sound, are read and dropped. The packet is
        // unreferenced on each pass before the result is tested, so an early return leaks nothing.
        const bool ours = packet->stream_index == index;
        const bool ok =
            !ours || decodeInto(decoder.get(), packet.get(), writer, outPath, timeBase, error);
        av_packet_unref(packet.get());
        if (!ok)
            return false;
    }
    return decodeInto(decoder.get(), nullptr, writer, outPath, timeBase, error) && writer.finish();
}

// The player's own decoders' pictures (what playing the clip shows, the
// camera record stream included), packed as YUV 4:2:0 planes.
class ClipPictureSink final : public IPictureSink {
public:
    // The writer and the path are held by reference and must outlive the sink. times holds one
    // entry per frame of the cut, in the order they are decoded.
    ClipPictureSink(FrameMd5Writer& writer, const std::string& outPath, std::vector<int64_t> times)
        : m_writer(writer), m_outPath(outPath), m_times(std::move(times)) {}

    // Packs the three planes without row padding and writes them with the time of the frame they
    // came from. After one failure, later pictures are refused and the first error is kept for
    // failed().
    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t, uint32_t) override {
        if (m_failed)
            return false;
        // The colour planes are half size, rounded up for odd sizes: a 5 by 3 picture has 3 by 2
        // colour planes, so 15 + 2 * 6 = 27 bytes. This is also the layout of AV_PIX_FMT_YUV420P.
        const int cw = (p.width + 1) / 2, ch = (p.height + 1) / 2;
        std::vector<uint8_t> planes;
        planes.reserve(size_t(p.width) * size_t(p.height) + 2 * size_t(cw) * size_t(ch));
        const auto addPlane = [&](const uint8_t* rows, int stride, int w, int h) {
            for (int y = 0; y < h; ++y)
                planes.insert(planes.end(), rows + ptrdiff_t(y) * stride,
                              rows + ptrdiff_t(y) * stride + w);
        };
        addPlane(p.y, p.yStride, p.width, p.height);
        addPlane(p.u, p.uStride, cw, ch);
        addPlane(p.v, p.vStride, cw, ch);
        if (!m_writer.started() &&
            !m_writer.start(m_outPath, p.width, p.height, AV_PIX_FMT_YUV420P, {1, 1000}, m_error)) {
            m_failed = true;
            return false;
        }
        // Pictures come out in the order the frames went in, one each.
        const size_t k = m_count++;
        // A picture beyond the known times is placed 40 ms after the previous one, so pts still
        // goes up.
        const int64_t pts = k < m_times.size() ? m_times[k] : m_lastPts + 40;
        // A picture lasts until the next one; the last repeats the gap before it, and a lone
        // picture gets 40 ms. Times 0, 40 and 90 give durations 40, 50 and 50. m_lastPts must
        // still be the previous picture's here, so it is updated only afterwards.
        const int64_t duration =
            k + 1 < m_times.size() ? m_times[k + 1] - m_times[k] : (k ? pts - m_lastPts : 40);
        m_lastPts = pts;
        if (!m_writer.addPacked(planes, pts, duration, m_error))
            m_failed = true;
        return !m_failed;
    }
    bool failed(std::string& error) const {
        if (m_failed)
            error = m_error;
        return m_failed;
    }

private:
    FrameMd5Writer& m_writer;
    const std::string& m_outPath;
    std::vector<int64_t> m_times;
    size_t m_count = 0;
    int64_t m_lastPts = 0;
    bool m_failed = false;
    std::string m_error;
};

// Needs a cut with at least one second, which cutRecording guarantees when it succeeds.
bool frameMd5OfCut(const RecordingCut& cut, const std::string& outPath, std::string& error) {
    // Times count from the start of the first second, not from the first frame: a cut whose first
    // frame lies 240 ms into its second starts at pts 240.
    const int64_t origin = static_cast<int64_t>(cut.seconds.front().second.time) * 1000;
    std::vector<int64_t> times;
    for (const CutSecond& s : cut.seconds)
        for (const VideoFrameRecord& f : s.video)
            times.push_back(frameTimeMs(s.second, f) - origin);
    FrameMd5Writer writer;
    // The order of declaration matters: the decoder is destroyed first, while the sink and the
    // writer it reports to are still alive.
    ClipPictureSink sink(writer, outPath, times);
    {
        PlayerVideoDecoderFactory factory;
        const std::unique_ptr<IVideoDecoder> decoder =
            factory.open(cut.header.videoCodecTag, cut.header.width, cut.header.height, sink);
        if (!decoder) {
            error = "no decoder for the clip's video";
            return false;
        }
        bool first = true;
        for (const CutSecond& s : cut.seconds) {
            for (const VideoFrameRecord& f : s.video) {
                // The flag is true for the first frame only, which is the key frame the cut starts
                // at.
                decoder->decode(f.payload, f.length, s.second.time, f.milliseconds, first);
                first = false;
            }
        }
    } // closing the decoder hands over any picture it still holds
    // Asked only after the decoder is gone, because the pictures handed over on closing can fail
    // too.
    if (sink.failed(error))
        return false;
    if (!writer.started()) {
        error = "the clip's video decodes to no picture";
        return false;
    }
    return writer.finish();
}

} // namespace

std::string sha256OfBytes(const uint8_t* data, size_t length) {
    std::unique_ptr<AVSHA, ShaDeleter> sha(av_sha_alloc());
    av_sha_init(sha.get(), 256);
    av_sha_update(sha.get(), data, length);
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    return hex(digest, sizeof digest);
}

// Reads in 1 MiB pieces, so memory use does not grow with the size of the recording.
std::optional<std::string> sha256OfFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::unique_ptr<AVSHA, ShaDeleter> sha(av_sha_alloc());
    av_sha_init(sha.get(), 256);
    std::vector<uint8_t> chunk(1 << 20);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
        av_sha_update(sha.get(), chunk.data(), n);
    // fread returns 0 both at the end and on an error, so the error flag decides; without it a
    // partly read file would get a hash. It has to be read before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    return hex(digest, sizeof digest);
}

// With a cut, the pictures come from its records and exportPath is not opened.
bool writeFrameMd5(const std::string& exportPath, const RecordingCut* msdCut,
                   const std::string& outPath, std::string& error) {
    return msdCut ? frameMd5OfCut(*msdCut, outPath, error)
                  : frameMd5OfContainer(exportPath, outPath, error);
}

// A mismatch or an unreadable target does not stop the check: the remaining lines are still tested
// and reported, and the result is false with error left as it was. error is set only when the list
// itself cannot be read, has a malformed line or holds no hashes.
bool verifySha256File(const std::string& path, bool report, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    const std::filesystem::path folder = std::filesystem::path(path).parent_path();
    std::string line;
    bool allMatch = true;
    int lines = 0;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // "HASH  NAME" (text mode) or "HASH *NAME" (binary mode), as sha256sum writes.
        if (line.size() < 67 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*')) {
            error = "not a sha256 line: " + line;
            return false;
        }
        ++lines;
        const std::string expected = line.substr(0, 64);
        const std::string name = line.substr(66);
        const std::filesystem::path target =
            std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : folder / name;
        const auto actual = sha256OfFile(target.string());
        const bool match = actual && *actual == expected;
        if (report)
            std::printf("%s: %s\n", name.c_str(),
                        match    ? "OK"
                        : actual ? "FAILED"
                                 : "FAILED open or read");
        allMatch = allMatch && match;
    }
    // An empty list proves nothing, so it must not pass as a match.
    if (lines == 0) {
        error = "no hashes in " + path;
        return false;
    }
    return allMatch;
}

} // namespace corvexa::exporting
