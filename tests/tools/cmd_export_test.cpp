// corvexa-cli export and verify over recordings made by msdmux: libavformat
// reads each export back and libavcodec decodes it; its pictures must equal
// the source's pictures in the range one for one, at the source's recorded
// times, with the sound and a cue per recorded second in place.
#include "player/engine/recording_format.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/md5.h>
}

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;

constexpr uint32_t kStart = 1704067200; // msdmux's default first second

// A video frame of the source, as the chains give it.
struct SourceFrame {
    int64_t ms; // recorded time, ms since 1970
    bool key;
};

std::vector<SourceFrame> sourceFrames(const std::string& path) {
    const std::vector<uint8_t> file = readFile(path);
    const RecordingView view{file.data(), file.size()};
    std::vector<SourceFrame> frames;
    const auto header = readRecordingHeader(view);
    for (int64_t second = header ? int64_t(header->firstSecond) : 0; isLink(second);) {
        const auto s = readSecondRecord(view, second);
        if (!s || s->magic != kRecordMagic)
            break;
        for (int64_t f = s->firstVideo; isLink(f);) {
            const auto frame = readVideoFrameRecord(view, f);
            if (!frame)
                break;
            frames.push_back(
                {int64_t(s->time) * 1000 + frame->milliseconds, frame->frameType == kKeyFrameType});
            f = frame->nextVideo;
        }
        second = s->nextSecond;
    }
    return frames;
}

// The md5 column of corvexa-cli frames --md5.
std::vector<std::string> playerMd5s(const std::string& path) {
    const auto r = runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"});
    std::vector<std::string> md5s;
    std::istringstream lines(r.out);
    std::string w, h, md5;
    while (lines >> w >> h >> md5)
        md5s.push_back(md5);
    return md5s;
}

// md5 of a picture's Y, U and V rows without padding, as corvexa-cli frames prints it.
std::string pictureMd5(const AVFrame* f) {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int plane = 0; plane < 3; ++plane) {
        const int w = plane ? (f->width + 1) / 2 : f->width;
        const int h = plane ? (f->height + 1) / 2 : f->height;
        for (int y = 0; y < h; ++y)
            av_md5_update(md5, f->data[plane] + ptrdiff_t(y) * f->linesize[plane], size_t(w));
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    char text[33];
    for (int k = 0; k < 16; ++k)
        std::snprintf(text + 2 * k, 3, "%02x", digest[k]);
    return text;
}

// The hash column of a framemd5 file.
std::vector<std::string> frameMd5Hashes(const std::string& path) {
    std::ifstream framemd5(path);
    std::string line;
    std::vector<std::string> hashes;
    while (std::getline(framemd5, line))
        if (!line.empty() && line[0] != '#')
            hashes.push_back(line.substr(line.rfind(' ') + 1));
    return hashes;
}

// What libavformat and libavcodec find in an export.
struct ReadBack {
    int streams = 0;
    int videoCount = 0, audioCount = 0, subtitleCount = 0;
    std::string creationTime;
    std::vector<int64_t> videoMs; // packet times, ms from the file's time 0
    std::vector<bool> videoKey;
    std::vector<std::string> pictureMd5s; // decoded pictures
    int64_t audioStartMs = -1, audioEndMs = 0;
    int64_t audioSamples = 0; // decoded
    std::vector<int64_t> audioPacketMs;
    std::vector<int64_t> cueMs;
    std::vector<std::string> cueText;
    AVCodecID audioCodec = AV_CODEC_ID_NONE;
    AVCodecID subtitleCodec = AV_CODEC_ID_NONE;
    int subtitleExtradata = 0; // bytes of the track's sample description
};

ReadBack readExport(const std::string& path) {
    ReadBack r;
    AVFormatContext* fmt = nullptr;
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return r;
    avformat_find_stream_info(fmt, nullptr);
    r.streams = int(fmt->nb_streams);
    if (const AVDictionaryEntry* e = av_dict_get(fmt->metadata, "creation_time", nullptr, 0))
        r.creationTime = e->value;
    std::map<int, AVCodecContext*> decoders;
    for (unsigned i = 0; i < fmt->nb_streams; ++i) {
        const AVCodecParameters* par = fmt->streams[i]->codecpar;
        r.videoCount += par->codec_type == AVMEDIA_TYPE_VIDEO;
        r.audioCount += par->codec_type == AVMEDIA_TYPE_AUDIO;
        if (par->codec_type == AVMEDIA_TYPE_AUDIO)
            r.audioCodec = par->codec_id;
        r.subtitleCount += par->codec_type == AVMEDIA_TYPE_SUBTITLE;
        if (par->codec_type == AVMEDIA_TYPE_SUBTITLE) {
            r.subtitleCodec = par->codec_id;
            r.subtitleExtradata = par->extradata_size;
        }
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        avcodec_parameters_to_context(c, par);
        c->thread_count = 1;
        EXPECT_GE(avcodec_open2(c, codec, nullptr), 0) << path;
        decoders[int(i)] = c;
    }
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&](int index) {
        const AVCodecParameters* par = fmt->streams[index]->codecpar;
        while (avcodec_receive_frame(decoders[index], frame) == 0) {
            if (par->codec_type == AVMEDIA_TYPE_VIDEO)
                r.pictureMd5s.push_back(pictureMd5(frame));
            else
                r.audioSamples += frame->nb_samples;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        const AVStream* st = fmt->streams[packet->stream_index];
        const int64_t ms = av_rescale_q(packet->pts, st->time_base, AVRational{1, 1000});
        const int64_t endMs =
            av_rescale_q(packet->pts + packet->duration, st->time_base, AVRational{1, 1000});
        switch (st->codecpar->codec_type) {
        case AVMEDIA_TYPE_VIDEO:
            r.videoMs.push_back(ms);
            r.videoKey.push_back((packet->flags & AV_PKT_FLAG_KEY) != 0);
            break;
        case AVMEDIA_TYPE_AUDIO:
            if (r.audioStartMs < 0)
                r.audioStartMs = ms;
            r.audioEndMs = std::max(r.audioEndMs, endMs);
            r.audioPacketMs.push_back(ms);
            break;
        case AVMEDIA_TYPE_SUBTITLE: {
            r.cueMs.push_back(ms);
            std::string text(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
            if (st->codecpar->codec_id == AV_CODEC_ID_MOV_TEXT && text.size() >= 2)
                text = text.substr(2); // a mov_text sample starts with the text's length
            // MP4 fills the time between cues with empty samples.
            if (text.empty()) {
                r.cueMs.pop_back();
                break;
            }
            r.cueText.push_back(text);
            break;
        }
        default:
            break;
        }
        if (decoders.count(packet->stream_index)) {
            avcodec_send_packet(decoders[packet->stream_index], packet);
            drain(packet->stream_index);
        }
        av_packet_unref(packet);
    }
    for (auto& [index, c] : decoders) {
        avcodec_send_packet(c, nullptr);
        drain(index);
        avcodec_free_context(&c);
    }
    av_frame_free(&frame);
    av_packet_free(&packet);
    avformat_close_input(&fmt);
    return r;
}

std::string utcText(int64_t seconds) {
    const std::time_t t = seconds;
    std::tm tm{};
    gmtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

struct ExportCase {
    const char* label;
    std::vector<std::string> mux; // msdmux options besides --synthetic -o
    const char* extension;
    const char* from; // nullptr: from the start
    const char* to;   // nullptr: to the end
    AVCodecID sound;  // G.711 copied into Matroska, else PCM or AAC; NONE: no sound
};

// The expected cut: [first, last] indexes into the source frames.
void expectedRange(const std::vector<SourceFrame>& frames, const char* from, const char* to,
                   size_t& first, size_t& last) {
    // Every case's times are "+SECONDS" from kStart.
    const int64_t fromMs = from ? int64_t(kStart) * 1000 + int64_t(std::stod(from + 1) * 1000) : -1;
    const int64_t toMs =
        to ? int64_t(kStart) * 1000 + int64_t(std::stod(to + 1) * 1000) : INT64_MAX;
    first = 0;
    for (size_t k = 0; k < frames.size(); ++k)
        if (frames[k].key && frames[k].ms <= fromMs)
            first = k;
    last = first;
    for (size_t k = first; k < frames.size() && frames[k].ms <= toMs; ++k)
        last = k;
}

TEST(CliExport, ContainersHoldTheSourcePicturesAtTheirRecordedTimes) {
    const ExportCase cases[] = {
        {"camera g711 gap mkv",
         {"--camera", "--size", "640x352", "--keyint", "10", "--gap", "1:2"},
         ".mkv",
         "+0.5",
         "+4.3",
         AV_CODEC_ID_PCM_MULAW},
        {"camera g711 mp4",
         {"--camera", "--size", "320x192", "--keyint", "10"},
         ".mp4",
         "+1.3",
         nullptr,
         AV_CODEC_ID_AAC},
        {"camera g723 gap mp4",
         {"--camera", "--size", "640x352", "--audio", "g723", "--gap", "2:1"},
         ".mp4",
         nullptr,
         nullptr,
         AV_CODEC_ID_AAC},
        {"h264 adpcm mkv",
         {"--size", "320x240", "--audio", "adpcm"},
         ".mkv",
         "+2.7",
         "+4",
         AV_CODEC_ID_PCM_S16LE},
        {"h264 g711 gap mp4",
         {"--size", "320x240", "--gap", "0:3"},
         ".mp4",
         nullptr,
         "+5.5",
         AV_CODEC_ID_AAC},
        {"h264 g711 gap mkv",
         {"--size", "320x240", "--gap", "3:1"},
         ".mkv",
         nullptr,
         nullptr,
         AV_CODEC_ID_PCM_MULAW},
        {"h264 silent mp4",
         {"--size", "320x240", "--audio", "none"},
         ".mp4",
         "+2",
         nullptr,
         AV_CODEC_ID_NONE},
        {"mpeg4 g723 mkv",
         {"--codec", "mpeg4", "--size", "320x240", "--audio", "g723"},
         ".mkv",
         nullptr,
         nullptr,
         AV_CODEC_ID_PCM_S16LE},
        {"mpeg4 adpcm gap mp4",
         {"--codec", "mpeg4", "--size", "320x240", "--audio", "adpcm", "--gap", "1:1"},
         ".mp4",
         "+1",
         "+3.96",
         AV_CODEC_ID_AAC},
    };
    ScratchDir dir("export");
    int n = 0;
    for (const ExportCase& c : cases) {
        SCOPED_TRACE(c.label);
        const std::string source = dir.file("in" + std::to_string(n) + ".msd");
        const std::string out = dir.file("out" + std::to_string(n++) + c.extension);
        std::vector<std::string> mux = {"--synthetic", "--duration", "6", "-o", source, "--quiet"};
        mux.insert(mux.end(), c.mux.begin(), c.mux.end());
        ASSERT_EQ(runProgram(MSDMUX_PATH, mux).status, 0);
        std::vector<std::string> args = {"export", source, "-o", out, "--quiet"};
        if (c.from)
            args.insert(args.end(), {"--from", c.from});
        if (c.to)
            args.insert(args.end(), {"--to", c.to});
        ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, args).status, 0);

        const std::vector<SourceFrame> frames = sourceFrames(source);
        const std::vector<std::string> md5s = playerMd5s(source);
        ASSERT_EQ(md5s.size(), frames.size());
        size_t first = 0, last = 0;
        expectedRange(frames, c.from, c.to, first, last);
        ASSERT_TRUE(frames[first].key);

        const ReadBack r = readExport(out);
        const int audio = c.sound == AV_CODEC_ID_NONE ? 0 : 1;
        EXPECT_EQ(r.streams, 2 + audio);
        EXPECT_EQ(r.videoCount, 1);
        EXPECT_EQ(r.audioCount, audio);
        EXPECT_EQ(r.audioCodec, c.sound);
        EXPECT_EQ(r.subtitleCount, 1);
        // Pictures: the source's, one for one, from the key frame on.
        const std::vector<std::string> expected(md5s.begin() + ptrdiff_t(first),
                                                md5s.begin() + ptrdiff_t(last) + 1);
        EXPECT_EQ(r.pictureMd5s, expected);
        // Times: the recorded ones, from the start of the first frame's second.
        const int64_t origin = frames[first].ms / 1000 * 1000;
        ASSERT_EQ(r.videoMs.size(), expected.size());
        for (size_t k = 0; k < r.videoMs.size(); ++k) {
            EXPECT_EQ(r.videoMs[k], frames[first + k].ms - origin) << "frame " << k;
            EXPECT_EQ(r.videoKey[k], frames[first + k].key) << "frame " << k;
            if (k > 0) {
                EXPECT_GT(r.videoMs[k], r.videoMs[k - 1]);
            }
        }
        // Creation time: the first frame's recorded time (MP4 keeps whole seconds).
        const bool mp4 = std::string(c.extension) == ".mp4";
        char created[40];
        std::snprintf(created, sizeof created, "T%02d:%02d:%02d.%03d",
                      int(frames[first].ms / 1000 % 86400 / 3600),
                      int(frames[first].ms / 1000 % 3600 / 60), int(frames[first].ms / 1000 % 60),
                      mp4 ? 0 : int(frames[first].ms % 1000));
        EXPECT_NE(r.creationTime.find(std::string("2024-01-01") + created), std::string::npos)
            << r.creationTime;
        // One cue per recorded second of the cut, at its second, saying its date-time: SRT in
        // Matroska, MP4 timed text with its sample description (font, colours).
        EXPECT_EQ(r.subtitleCodec, mp4 ? AV_CODEC_ID_MOV_TEXT : AV_CODEC_ID_SUBRIP);
        if (mp4) {
            EXPECT_GT(r.subtitleExtradata, 0);
        }
        std::vector<int64_t> seconds;
        for (size_t k = first; k <= last; ++k)
            if (seconds.empty() || seconds.back() != frames[k].ms / 1000)
                seconds.push_back(frames[k].ms / 1000);
        ASSERT_EQ(r.cueMs.size(), seconds.size());
        for (size_t k = 0; k < seconds.size(); ++k) {
            EXPECT_EQ(r.cueMs[k], seconds[k] * 1000 - origin);
            EXPECT_EQ(r.cueText[k], utcText(seconds[k]));
        }
        // Sound: from the first second's start, strictly in order, and as long as the
        // pictures within one block (40 ms) when the cut holds whole seconds.
        for (size_t k = 1; k < r.audioPacketMs.size(); ++k) {
            EXPECT_GT(r.audioPacketMs[k], r.audioPacketMs[k - 1]);
        }
        if (!audio) {
            EXPECT_EQ(r.audioStartMs, -1);
        } else if (std::string(c.extension) == ".mkv") {
            EXPECT_EQ(r.audioStartMs, 0);
        } else {
            EXPECT_LE(r.audioStartMs, 0); // AAC's priming samples come before
        }
        if (!c.from && !c.to && audio) {
            const int64_t picturesEnd = frames[last].ms + 40 - origin;
            EXPECT_NEAR(double(r.audioEndMs), double(picturesEnd), 40.0);
            // Matroska keeps the gaps in the sound too (a second of sound per recorded second);
            // MP4's AAC runs on through them with silence, plus up to a frame of padding.
            if (mp4) {
                EXPECT_NEAR(double(r.audioSamples) / 8, double(picturesEnd), 40.0 + 1024 / 8.0);
            } else {
                EXPECT_NEAR(double(r.audioSamples) / 8, double(seconds.size()) * 1000, 40.0);
            }
        }
    }
}

TEST(CliExport, MsdClipPlaysWithTheSourcePictures) {
    ScratchDir dir("export-msd");
    const std::string source = dir.file("in.msd");
    const std::string clip = dir.file("clip.msd");
    ASSERT_EQ(
        runProgram(MSDMUX_PATH, {"--synthetic", "--camera", "--size", "640x352", "--keyint", "10",
                                 "--duration", "8", "--gap", "2:2", "-o", source, "--quiet"})
            .status,
        0);
    ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", source, "--from", "+1.5", "--to", "+6.1",
                                            "-o", clip, "--quiet"})
                  .status,
              0);
    const std::vector<SourceFrame> frames = sourceFrames(source);
    size_t first = 0, last = 0;
    expectedRange(frames, "+1.5", "+6.1", first, last);
    const std::vector<std::string> md5s = playerMd5s(source);
    ASSERT_EQ(md5s.size(), frames.size());
    EXPECT_EQ(playerMd5s(clip), std::vector<std::string>(md5s.begin() + ptrdiff_t(first),
                                                         md5s.begin() + ptrdiff_t(last) + 1));

    // Its chains are whole, its times the source's, its duration label from its own start.
    const auto info = runProgram(CORVEXA_CLI_PATH, {"info", clip, "--json"});
    EXPECT_EQ(info.status, 0);
    const int64_t firstSecond = frames[first].ms / 1000, lastSecond = frames[last].ms / 1000;
    EXPECT_NE(info.out.find("\"chains_intact\": true"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("\"video_frames\": " + std::to_string(last - first + 1)),
              std::string::npos)
        << info.out;
    EXPECT_NE(info.out.find("\"start_time\": " + std::to_string(firstSecond)), std::string::npos)
        << info.out;
    EXPECT_NE(
        info.out.find("\"duration_seconds\": " + std::to_string(lastSecond - firstSecond + 1)),
        std::string::npos)
        << info.out;
    // Seconds 1, 2, 5 and 6 of the source (3 and 4 are the gap).
    EXPECT_NE(info.out.find("\"seconds\": 4"), std::string::npos) << info.out;
    const auto play = runProgram(CORVEXA_CLI_PATH, {"play", clip, "--virtual-time", "--md5"});
    EXPECT_EQ(play.status, 0);

    // Every record of the clip is the source's byte for byte but for its link field.
    const std::vector<uint8_t> a = readFile(source), b = readFile(clip);
    const RecordingView va{a.data(), a.size()}, vb{b.data(), b.size()};
    const auto hb = readRecordingHeader(vb);
    ASSERT_TRUE(hb);
    size_t compared = 0;
    std::vector<int64_t> secondOffsets;
    for (int64_t sb = hb->firstSecond; isLink(sb);) {
        const auto s = readSecondRecord(vb, sb);
        ASSERT_TRUE(s && s->magic == kRecordMagic);
        secondOffsets.push_back(sb);
        for (int64_t f = s->firstVideo; isLink(f);) {
            const auto frame = readVideoFrameRecord(vb, f);
            ASSERT_TRUE(frame && frame->payload);
            // Find the same frame in the source by its payload.
            bool found = false;
            for (int64_t q = findRecordMark(va, 0); q >= 0 && !found;
                 q = findRecordMark(va, q + 1)) {
                const auto src = readVideoFrameRecord(va, q);
                found =
                    src && src->payload && src->length == frame->length &&
                    src->milliseconds == frame->milliseconds &&
                    std::equal(frame->payload, frame->payload + frame->length, src->payload) &&
                    std::equal(b.begin() + f, b.begin() + f + ptrdiff_t(video_field::kNextVideo),
                               a.begin() + q);
            }
            EXPECT_TRUE(found) << "frame at " << f;
            ++compared;
            f = frame->nextVideo;
        }
        if (!isLink(s->nextSecond)) {
            EXPECT_EQ(uint32_t(sb), hb->lastSecond);
        }
        sb = s->nextSecond;
    }
    EXPECT_EQ(compared, last - first + 1);
    // The seek index: entry k names the last second starting at or before byte (k + 1) x span.
    const auto ha = readRecordingHeader(va);
    ASSERT_TRUE(ha);
    EXPECT_EQ(hb->indexSpan, ha->indexSpan);
    ASSERT_GT(hb->indexSpan, 0u);
    std::vector<uint32_t> index;
    for (uint64_t k = 1; k * hb->indexSpan <= uint64_t(secondOffsets.back()) && index.size() < 100;
         ++k) {
        int64_t named = secondOffsets.front();
        for (int64_t o : secondOffsets)
            if (uint64_t(o) <= k * hb->indexSpan)
                named = o;
        index.push_back(uint32_t(named));
    }
    ASSERT_FALSE(index.empty()); // the clip is longer than one span
    EXPECT_EQ(hb->indexCount, index.size());
    for (size_t k = 0; k < index.size(); ++k)
        EXPECT_EQ(hb->seekIndex[k], index[k]) << "entry " << k;
}

TEST(CliExport, CameraRecordStreamReencodedOrCopiedAsMsdClip) {
    ScratchDir dir("export-talvik");
    const std::string source = dir.file("in.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH,
                         {"--synthetic", "--talvik", "--duration", "3", "-o", source, "--quiet"})
                  .status,
              0);
    // Matroska and MP4 get libx264's re-encoding, every picture at its recorded time.
    const std::vector<SourceFrame> frames = sourceFrames(source);
    for (const char* ext : {".mkv", ".mp4"}) {
        const std::string out = dir.file(std::string("out") + ext);
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", source, "-o", out, "--quiet"}).status, 0)
            << ext;
        const ReadBack r = readExport(out);
        ASSERT_EQ(r.videoMs.size(), frames.size()) << ext;
        for (size_t k = 0; k < frames.size(); ++k)
            EXPECT_EQ(r.videoMs[k], frames[k].ms - frames.front().ms) << ext << " frame " << k;
        EXPECT_EQ(r.pictureMd5s.size(), frames.size()) << ext;
    }
    // The command says so on stderr.
    const std::string message = dir.file("stderr.txt");
    const int status =
        std::system(("'" + std::string(CORVEXA_CLI_PATH) + "' export '" + source + "' -o '" +
                     dir.file("said.mkv") + "' >/dev/null 2>'" + message + "'")
                        .c_str());
    EXPECT_EQ(status, 0);
    const std::vector<uint8_t> said = readFile(message);
    EXPECT_NE(std::string(said.begin(), said.end()).find("re-encoded with libx264"),
              std::string::npos);
    const std::string clip = dir.file("clip.msd");
    ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", source, "-o", clip, "--manifest", "--quiet"})
                  .status,
              0);
    const std::vector<std::string> md5s = playerMd5s(source);
    EXPECT_FALSE(md5s.empty());
    EXPECT_EQ(playerMd5s(clip), md5s);
    // Its proof lists the pictures the player's own decoder makes of it.
    EXPECT_EQ(frameMd5Hashes(clip + ".framemd5"), md5s);
}

TEST(CliExport, ManifestProvesTheExportAndOneChangedByteFailsVerify) {
    ScratchDir dir("export-proof");
    const std::string source = dir.file("in.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "320x240", "--duration", "3",
                                       "--device", "Gate/../A", "-o", source, "--quiet"})
                  .status,
              0);
    for (const char* ext : {".mkv", ".mp4", ".msd"}) {
        SCOPED_TRACE(ext);
        const std::string out = dir.file(std::string("clip") + ext);
        ASSERT_EQ(runProgram(CORVEXA_CLI_PATH,
                             {"export", source, "--from", "+1", "-o", out, "--manifest", "--quiet"})
                      .status,
                  0);
        // sha256sum -c agrees with the file, from the export's folder.
        const auto sums = runProgram(
            "/bin/sh", {"-c", "cd \"$(dirname \"$0\")\" && sha256sum -c \"$0\"", out + ".sha256"});
        EXPECT_EQ(sums.status, 0) << sums.out;
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"verify", out + ".sha256"}).status, 0);

        // The framemd5 lists the source's pictures of the cut.
        const std::vector<std::string> listed = frameMd5Hashes(out + ".framemd5");
        const std::vector<std::string> md5s = playerMd5s(source);
        ASSERT_EQ(md5s.size(), 75u);
        EXPECT_EQ(listed, std::vector<std::string>(md5s.begin() + 25, md5s.end()));

        const std::string log(
            (std::istreambuf_iterator<char>(std::ifstream(out + ".log.txt").rdbuf())),
            std::istreambuf_iterator<char>());
        EXPECT_NE(log.find("device: Gate/../A"), std::string::npos) << log;
        EXPECT_NE(log.find("first frame: 2024-01-01T00:00:01.000Z"), std::string::npos) << log;
        EXPECT_NE(log.find("last frame: 2024-01-01T00:00:02.960Z"), std::string::npos) << log;
        EXPECT_NE(log.find("corvexa-cli export"), std::string::npos) << log;

        // One byte of the export changed: verify fails.
        std::vector<uint8_t> bytes = readFile(out);
        bytes[bytes.size() / 2] ^= 0x01;
        std::ofstream(out, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"verify", out + ".sha256"}).status, 1);
    }
}

TEST(CliExport, RefusedCommandLines) {
    ScratchDir dir("export-refused");
    const std::string source = dir.file("in.msd");
    ASSERT_EQ(
        runProgram(MSDMUX_PATH, {"--synthetic", "--duration", "2", "-o", source, "--quiet"}).status,
        0);
    const std::vector<std::vector<std::string>> lines = {
        {"export", source},
        {"export", "-o", dir.file("a.mkv")},
        {"export", source, "-o", dir.file("a.avi")},
        {"export", source, "-o", source},
        {"export", source, "--from", "yesterday", "-o", dir.file("a.mkv")},
        {"export", source, "--to", "+1.x", "-o", dir.file("a.mkv")},
        {"export", dir.file("missing.msd"), "-o", dir.file("a.mkv")},
        {"verify"},
        {"verify", dir.file("missing.sha256")},
    };
    for (const auto& args : lines) {
        std::string text;
        for (const auto& a : args)
            text += a + " ";
        EXPECT_NE(runProgram(CORVEXA_CLI_PATH, args).status, 0) << text;
    }
    EXPECT_FALSE(std::ifstream(dir.file("a.mkv")).good());
    // A range with no frame in it.
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", source, "--from", "+0", "--to",
                                            "2023-12-31T23:59:59Z", "-o", dir.file("b.mkv")})
                  .status,
              1);
}

// The progress bar goes to a terminal only, and --quiet silences it.
TEST(CliExport, ProgressBarOnlyOnATerminal) {
    ScratchDir dir("export-progress");
    const std::string source = dir.file("in.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "320x240", "--duration", "2", "-o",
                                       source, "--quiet"})
                  .status,
              0);
    const std::string cli = testing_tools::shellQuote(CORVEXA_CLI_PATH);
    const std::string in = testing_tools::shellQuote(source);
    // script(1) gives the program a terminal and copies what it writes there.
    const auto terminal = runProgram(
        "script",
        {"-qec", cli + " export " + in + " -o " + testing_tools::shellQuote(dir.file("a.mkv")),
         "/dev/null"});
    EXPECT_EQ(terminal.status, 0);
    EXPECT_NE(terminal.out.find("100%"), std::string::npos) << terminal.out;
    const auto quiet =
        runProgram("script", {"-qec",
                              cli + " export " + in + " -o " +
                                  testing_tools::shellQuote(dir.file("b.mkv")) + " --quiet",
                              "/dev/null"});
    EXPECT_EQ(quiet.status, 0);
    EXPECT_EQ(quiet.out, "");
    // stderr a file: no bar, only the start and end lines on stdout.
    const auto piped =
        runProgram("/bin/sh", {"-c", cli + " export " + in + " -o " +
                                         testing_tools::shellQuote(dir.file("c.mkv")) + " 2>&1"});
    EXPECT_EQ(piped.status, 0);
    EXPECT_EQ(piped.out.find('%'), std::string::npos) << piped.out;
    EXPECT_NE(piped.out.find("start: key frame at 2024-01-01T00:00:00.000Z"), std::string::npos)
        << piped.out;
}

// A damaged recording exports what its chains reach before the damage: whole
// seconds, the same pictures as an intact twin's, and says so.
TEST(CliExport, DamagedRecordingEndsCleanlyWhereItsChainsBreak) {
    ScratchDir dir("export-damage");
    const std::string intact = dir.file("intact.msd");
    const std::vector<std::string> mux = {"--synthetic", "--size", "320x240",
                                          "--duration",  "5",      "--quiet"};
    std::vector<std::string> args = mux;
    args.insert(args.end(), {"-o", intact});
    ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
    const std::vector<std::string> md5s = playerMd5s(intact);
    ASSERT_EQ(md5s.size(), 125u);
    // Each damage, and how many whole seconds stay before it.
    const struct {
        std::vector<std::string> damage;
        size_t seconds;
    } cases[] = {
        {{"--break-next", "2"}, 3},
        {{"--truncate", std::to_string(std::filesystem::file_size(intact) - 3000)}, 4},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.damage[0]);
        const std::string source = dir.file("damaged" + std::to_string(n) + ".msd");
        const std::string out = dir.file("out" + std::to_string(n++) + ".mkv");
        args = mux;
        args.insert(args.end(), {"-o", source});
        args.insert(args.end(), c.damage.begin(), c.damage.end());
        ASSERT_EQ(runProgram(MSDMUX_PATH, args).status, 0);
        const auto r = runProgram(CORVEXA_CLI_PATH, {"export", source, "-o", out});
        EXPECT_EQ(r.status, 0);
        EXPECT_NE(r.out.find("damaged"), std::string::npos) << r.out;
        const ReadBack back = readExport(out);
        EXPECT_EQ(back.pictureMd5s,
                  std::vector<std::string>(md5s.begin(), md5s.begin() + ptrdiff_t(25 * c.seconds)));
        EXPECT_EQ(back.cueMs.size(), c.seconds);
        // A cut that ends before the damage is whole and says nothing of it.
        const auto before =
            runProgram(CORVEXA_CLI_PATH, {"export", source, "--to", "+1.5", "-o", out + ".mkv"});
        EXPECT_EQ(before.status, 0);
        EXPECT_EQ(before.out.find("damaged"), std::string::npos) << before.out;
        EXPECT_EQ(readExport(out + ".mkv").pictureMd5s,
                  std::vector<std::string>(md5s.begin(), md5s.begin() + 38));
    }
}

} // namespace
} // namespace corvexa

namespace corvexa {
namespace {

// --sync: two cameras whose recordings start two seconds apart, cut to one
// span into a folder, under their device names; a second run never overwrites.
TEST(CliExport, SyncCutsEveryRecordingToOneSpan) {
    ScratchDir dir("export-sync");
    const std::string a = dir.file("a.msd"), b = dir.file("b.msd"), folder = dir.file("out");
    std::filesystem::create_directories(folder);
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--duration", "6", "--device", "Gate/A",
                                       "--size", "320x240", "-o", a, "--quiet"})
                  .status,
              0);
    ASSERT_EQ(runProgram(MSDMUX_PATH,
                         {"--synthetic", "--duration", "6", "--device", "Yard", "--size", "320x240",
                          "--start-time", std::to_string(kStart + 2), "-o", b, "--quiet"})
                  .status,
              0);
    // +SECONDS counts from the earlier start: kStart + 3 to kStart + 5.
    const std::vector<std::string> args = {"export", a,    b,         "--sync", "--from", "+3",
                                           "--to",   "+5", "--quiet", "-o",     folder};
    ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, args).status, 0);
    // The names carry local time; the test's zone is whatever the machine's is.
    const auto name = [](const char* device, uint32_t first, uint32_t last, const char* suffix,
                         const char* ext = ".mkv") {
        const auto local = [](uint32_t t) {
            const std::time_t when = t;
            std::tm tm{};
            localtime_r(&when, &tm);
            return tm;
        };
        const std::tm x = local(first), y = local(last);
        char text[96];
        std::snprintf(text, sizeof text, "%s_%04d%02d%02d_%02d%02d%02d-%02d%02d%02d%s%s", device,
                      x.tm_year + 1900, x.tm_mon + 1, x.tm_mday, x.tm_hour, x.tm_min, x.tm_sec,
                      y.tm_hour, y.tm_min, y.tm_sec, suffix, ext);
        return std::string(text);
    };
    const std::string outA = folder + "/" + name("Gate_A", kStart + 3, kStart + 5, "");
    const std::string outB = folder + "/" + name("Yard", kStart + 3, kStart + 5, "");
    const ReadBack ra = readExport(outA), rb = readExport(outB);
    ASSERT_FALSE(ra.videoMs.empty()) << outA;
    ASSERT_FALSE(rb.videoMs.empty()) << outB;
    // The same recorded span: the same first frame and the same frame times after it.
    EXPECT_EQ(ra.creationTime, "2024-01-01T00:00:03.000000Z");
    EXPECT_EQ(rb.creationTime, ra.creationTime);
    EXPECT_EQ(ra.videoMs, rb.videoMs);
    EXPECT_EQ(ra.videoMs.back(), 2000); // the frame at kStart + 5.000, the last at or before --to
    EXPECT_EQ(ra.pictureMd5s.size(), ra.videoMs.size());

    // Again: both names are taken, so the files get a suffix and the first ones stay.
    const std::vector<uint8_t> before = readFile(outA);
    ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, args).status, 0);
    EXPECT_EQ(readFile(outA), before);
    EXPECT_TRUE(
        std::filesystem::exists(folder + "/" + name("Gate_A", kStart + 3, kStart + 5, "-2")));
    EXPECT_TRUE(std::filesystem::exists(folder + "/" + name("Yard", kStart + 3, kStart + 5, "-2")));

    // Without bounds each recording is exported whole; a folder that is not one is refused.
    ScratchDir whole("export-sync-whole");
    ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", a, b, "--sync", "--format", "msd", "--quiet",
                                            "-o", whole.file("")})
                  .status,
              0);
    EXPECT_TRUE(
        std::filesystem::exists(whole.file(name("Gate_A", kStart, kStart + 5, "", ".msd"))));
    EXPECT_TRUE(
        std::filesystem::exists(whole.file(name("Yard", kStart + 2, kStart + 7, "", ".msd"))));
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", a, b, "--sync", "-o", a}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"export", a, b, "-o", dir.file("x.mkv")}).status, 2);
}

} // namespace
} // namespace corvexa
