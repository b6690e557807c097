/*
 * Produces and checks the proof that goes with an export: SHA-256 hashes of files, and a framemd5
 * list of the decoded pictures. The list is made either by reading an exported container back
 * through libavformat or by decoding a cut's records directly. Both ways feed packets through one
 * decode step, which opens the list at the first picture, and both end with a null packet that
 * drains the decoder before the trailer is written. Checking goes the other way: each line of a
 * hash file is split into hash and name, and the named file is hashed again.
 */
#include "tools/cli/export_proof.h"

#include "tools/cli/export_container.h"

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

namespace corvexa::cli {

namespace {

// Writes two lower-case digits a byte, high half first, so 0x0a becomes "0a". verifySha256File
// compares this text as it is.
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
struct OutputDeleter {
    void operator()(AVFormatContext* c) const {
        // avformat_free_context does not close the output file, so it is closed here first, while
        // the context still holds it.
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
    bool start(const std::string& path, const AVFrame* first, AVRational timeBase,
               std::string& error) {
        AVFormatContext* raw = nullptr;
        if (avformat_alloc_output_context2(&raw, nullptr, "framemd5", path.c_str()) < 0 || !raw) {
            error = "libavformat has no framemd5 muxer";
            return false;
        }
        // Owned from here on, so every failure below still closes and frees it. started() is true
        // from this point even if the header fails, so a caller must stop when start() returns
        // false.
        m_out.reset(raw);
        AVStream* s = avformat_new_stream(raw, nullptr);
        if (!s)
            return false;
        s->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
        s->codecpar->codec_id = AV_CODEC_ID_RAWVIDEO;
        s->codecpar->width = first->width;
        s->codecpar->height = first->height;
        s->codecpar->format = first->format;
        s->time_base = timeBase;
        // Kept apart from the stream's time base, which avformat_write_header may replace; add()
        // converts from this one to whatever the muxer settled on.
        m_timeBase = timeBase;
        if (avio_open(&raw->pb, path.c_str(), AVIO_FLAG_WRITE) < 0 ||
            avformat_write_header(raw, nullptr) < 0) {
            error = "cannot write " + path;
            return false;
        }
        return true;
    }
    bool add(const AVFrame* frame, std::string& error) {
        const auto format = static_cast<AVPixelFormat>(frame->format);
        // Alignment 1 packs the rows without padding, so the hash does not depend on the decoder's
        // line sizes. A 704x576 picture in yuv420p makes 608,256 bytes.
        const int size = av_image_get_buffer_size(format, frame->width, frame->height, 1);
        std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
        if (size < 0 || !packet || av_new_packet(packet.get(), size) < 0)
            return false;
        av_image_copy_to_buffer(packet->data, size, frame->data, frame->linesize, format,
                                frame->width, frame->height, 1);
        // Decoded pictures come out in display order, so one timestamp serves as both pts and dts.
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
    // With no picture decoded there is no trailer to write and no output file, and the result is
    // true.
    bool finish() { return !m_out || av_write_trailer(m_out.get()) >= 0; }
    bool started() const { return m_out != nullptr; }

private:
    std::unique_ptr<AVFormatContext, OutputDeleter> m_out;
    AVRational m_timeBase{1, 1000};
};

// Feeds packets to a decoder and every picture to the writer.
bool decodeInto(AVCodecContext* decoder, const AVPacket* packet, FrameMd5Writer& writer,
                const std::string& outPath, AVRational timeBase, std::string& error) {
    // A null packet asks the decoder for the pictures it still holds, so its result is not a
    // reason to stop here.
    if (avcodec_send_packet(decoder, packet) < 0 && packet)
        return true; // a refused packet: the decoder goes on with the next
    std::unique_ptr<AVFrame, FrameDeleter> frame(av_frame_alloc());
    // One packet may give no picture or several; the loop ends when the decoder wants more input
    // or is drained.
    while (avcodec_receive_frame(decoder, frame.get()) == 0) {
        // Opened only now because size and pixel format are taken from the first decoded picture.
        if (!writer.started() && !writer.start(outPath, frame.get(), timeBase, error))
            return false;
        if (!writer.add(frame.get(), error))
            return false;
        av_frame_unref(frame.get());
    }
    return true;
}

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
        // libavcodec requires zeroed padding behind the extradata, and avcodec_free_context frees
        // the buffer, so it must come from libavutil's allocator. It has to be set before
        // avcodec_open2.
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
    // Takes ownership only after a successful open; on failure avformat_open_input has already
    // freed the context.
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
    const auto decoder = openDecoder(par->codec_id, par->extradata, par->extradata_size);
    if (!decoder) {
        error = "cannot decode the exported video";
        return false;
    }
    const AVRational timeBase = raw->streams[index]->time_base;
    FrameMd5Writer writer;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    while (av_read_frame(raw, packet.get()) >= 0) {
        // Packets of other streams are skipped, yet still released below before the packet is
        // reused.
        const bool ours = packet->stream_index == index;
        const bool ok =
            !ours || decodeInto(decoder.get(), packet.get(), writer, outPath, timeBase, error);
        av_packet_unref(packet.get());
        if (!ok)
            return false;
    }
    // Without this null packet, pictures the decoder holds back for reordering would be missing
    // from the end of the list.
    return decodeInto(decoder.get(), nullptr, writer, outPath, timeBase, error) && writer.finish();
}

bool frameMd5OfCut(const RecordingCut& cut, const std::string& outPath, std::string& error) {
    if (cut.header.videoCodecTag != kVideoTagH264 && cut.header.videoCodecTag != kVideoTagMpeg4) {
        error = "no framemd5 for this video codec";
        return false;
    }
    const std::vector<uint8_t> codecData = videoCodecData(cut);
    const auto decoder = openDecoder(cut.header.videoCodecTag == kVideoTagMpeg4 ? AV_CODEC_ID_MPEG4
                                                                                : AV_CODEC_ID_H264,
                                     codecData.data(), static_cast<int>(codecData.size()));
    if (!decoder) {
        error = "cannot decode the clip's video";
        return false;
    }
    const AVRational timeBase{1, 1000};
    // The cut must hold at least one second. Timestamps count in milliseconds from the start of
    // the first: with that at 1000, a frame 40 ms into second 1002 gets 2040.
    const int64_t origin = static_cast<int64_t>(cut.seconds.front().second.time) * 1000;
    FrameMd5Writer writer;
    std::unique_ptr<AVPacket, PacketDeleter> packet(av_packet_alloc());
    for (const CutSecond& s : cut.seconds) {
        for (const VideoFrameRecord& f : s.video) {
            // The payload is copied because av_new_packet allocates the padding that decoders may
            // read beyond the data.
            if (av_new_packet(packet.get(), static_cast<int>(f.length)) < 0)
                return false;
            std::copy(f.payload, f.payload + f.length, packet->data);
            packet->pts = packet->dts = frameTimeMs(s.second, f) - origin;
            const bool ok =
                decodeInto(decoder.get(), packet.get(), writer, outPath, timeBase, error);
            av_packet_unref(packet.get());
            if (!ok)
                return false;
        }
    }
    return decodeInto(decoder.get(), nullptr, writer, outPath, timeBase, error) && writer.finish();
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

// Returns nothing when the file cannot be opened or read to its end, so a partial hash is never
// handed out. An empty file does give a hash, that of zero bytes.
std::optional<std::string> sha256OfFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        return std::nullopt;
    std::unique_ptr<AVSHA, ShaDeleter> sha(av_sha_alloc());
    av_sha_init(sha.get(), 256);
    // Reading in pieces of 1 MiB keeps memory use the same for an export of any length.
    std::vector<uint8_t> chunk(1 << 20);
    size_t n;
    while ((n = std::fread(chunk.data(), 1, chunk.size(), f)) > 0)
        av_sha_update(sha.get(), chunk.data(), n);
    // fread returns 0 at the end and on an error alike; only ferror tells them apart, and it must
    // be asked before fclose.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        return std::nullopt;
    uint8_t digest[32];
    av_sha_final(sha.get(), digest);
    return hex(digest, sizeof digest);
}

// A non-null msdCut selects decoding from the records, and exportPath is then not read.
bool writeFrameMd5(const std::string& exportPath, const RecordingCut* msdCut,
                   const std::string& outPath, std::string& error) {
    return msdCut ? frameMd5OfCut(*msdCut, outPath, error)
                  : frameMd5OfContainer(exportPath, outPath, error);
}

bool verifySha256File(const std::string& path, bool report, std::string& error) {
    std::ifstream in(path);
    if (!in) {
        error = "cannot read " + path;
        return false;
    }
    // Relative names are looked up beside the hash file, not in the working directory, so an
    // export can be moved together with its hashes.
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
        // The length test guarantees 64 hash characters, two separators and at least one character
        // of name, 67 in all. The name runs from index 66 to the end of the line, so it may
        // contain spaces.
        const std::string expected = line.substr(0, 64);
        const std::string name = line.substr(66);
        const std::filesystem::path target =
            std::filesystem::path(name).is_absolute() ? std::filesystem::path(name) : folder / name;
        const auto actual = sha256OfFile(target.string());
        // A file that cannot be read counts as a mismatch. Checking goes on after one, so each
        // remaining file is still reported.
        const bool match = actual && *actual == expected;
        if (report)
            std::printf("%s: %s\n", name.c_str(),
                        match    ? "OK"
                        : actual ? "FAILED"
                                 : "FAILED open or read");
        allMatch = allMatch && match;
    }
    // allMatch starts out true, so without this test a file of blank lines would pass.
    if (lines == 0) {
        error = "no hashes in " + path;
        return false;
    }
    return allMatch;
}

} // namespace corvexa::cli
