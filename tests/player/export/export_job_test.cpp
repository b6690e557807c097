// One export through the shared library: the fraction done reported frame by
// frame, a cancel that leaves no file behind, export names that never
// overwrite, and the camera record stream re-encoded close to its pictures.
#include "player/engine/video_decoders.h"
#include "player/export/export_job.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"
#include "tools/msdwriter/msd_writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace corvexa::exporting {
namespace {

using testing_tools::runProgram;
using testing_tools::ScratchDir;

bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// The file name is fixed, so a scratch folder holds one recording at a time. The caller's options
// come first, followed by the ones every recording needs.
std::string makeRecording(const ScratchDir& dir, std::vector<std::string> options) {
    const std::string path = dir.file("in.msd");
    options.insert(options.end(), {"--synthetic", "--quiet", "-o", path});
    EXPECT_EQ(runProgram(MSDMUX_PATH, options).status, 0);
    return path;
}

ExportRequest requestFor(const std::string& source, const std::string& output, ExportFormat format,
                         bool proofFiles = false) {
    ExportRequest r;
    r.source = source;
    r.output = output;
    r.format = format;
    r.proofFiles = proofFiles;
    return r;
}

struct FormatCase {
    ExportFormat format;
    const char* name;
};
// The order matters: other tests take entries 0 and 1 as the two containers that re-encode the
// camera record stream, so the .msd clip has to stay last.
const FormatCase kFormats[] = {{ExportFormat::Matroska, "out.mkv"},
                               {ExportFormat::Mp4, "out.mp4"},
                               {ExportFormat::MsdClip, "out.msd"}};

TEST(ExportJob, ProgressGrowsToOneAndProofFilesFollow) {
    ScratchDir dir("export-job-progress");
    const std::string source = makeRecording(dir, {"--duration", "3", "--size", "320x240"});
    for (const FormatCase& c : kFormats) {
        std::vector<double> seen;
        ExportControl control;
        control.progress = [&](double f) { seen.push_back(f); };
        const ExportRequest request = requestFor(source, dir.file(c.name), c.format, true);
        const ExportResult r = exportRecording(request, control);
        ASSERT_EQ(r.status, ExportStatus::Done) << c.name << ": " << r.error;
        ASSERT_FALSE(seen.empty()) << c.name;
        EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end())) << c.name;
        // Zero is not reported: the first call already stands for some finished work.
        EXPECT_GT(seen.front(), 0.0) << c.name;
        EXPECT_DOUBLE_EQ(seen.back(), 1.0) << c.name;
        // The containers report every frame: 75 of them.
        if (c.format != ExportFormat::MsdClip) {
            // 3 seconds at 25 pictures a second.
            EXPECT_EQ(seen.size(), 75u) << c.name;
        }
        // The suffix is added to the whole output name, extension included, as in out.mkv.sha256.
        for (const char* proof : {".sha256", ".framemd5", ".log.txt"})
            EXPECT_TRUE(exists(request.output + proof)) << c.name << proof;
    }
}

// A cancel at any moment: before the start, halfway through the frames, at
// the last frame (while the proof files are still to come).
TEST(ExportJob, CancelRemovesEveryFileItWrote) {
    ScratchDir dir("export-job-cancel");
    const std::string source = makeRecording(dir, {"--duration", "4", "--size", "320x240"});
    for (const FormatCase& c : kFormats) {
        for (const double at : {0.0, 0.5, 1.0}) {
            // For 0.0 the flag is set before the export starts. The callback below then does
            // nothing, as it acts only while cancel is still false.
            std::atomic<bool> cancel{at == 0.0};
            bool fileWasThere = false;
            ExportControl control;
            const ExportRequest request = requestFor(source, dir.file(c.name), c.format, true);
            control.cancel = &cancel;
            control.progress = [&](double f) {
                // Fires once, on the first report that reaches the threshold. At 1.0 that is the
                // final report, so the frames are done and the proof files are what the cancel
                // cuts off.
                if (f >= at && !cancel) {
                    // Looked up from inside the callback, while the export is still running;
                    // afterwards the file has to be gone again.
                    fileWasThere = exists(request.output);
                    cancel = true;
                }
            };
            const ExportResult r = exportRecording(request, control);
            EXPECT_EQ(r.status, ExportStatus::Cancelled) << c.name << " at " << at;
            EXPECT_NE(r.error.find("cancelled"), std::string::npos) << r.error;
            if (at == 0.5 && c.format != ExportFormat::MsdClip) {
                // Shows that the removal checked below had something to remove, so the test cannot
                // pass merely because no file was ever created. Only the two containers are held
                // to this.
                EXPECT_TRUE(fileWasThere) << c.name; // the partial file existed
            }
            // The empty suffix stands for the output file itself.
            for (const char* suffix : {"", ".sha256", ".framemd5", ".log.txt"})
                EXPECT_FALSE(exists(request.output + suffix)) << c.name << suffix << " at " << at;
        }
    }
    // A failure removes its partial file too: a folder that does not exist.
    const ExportRequest nowhere =
        requestFor(source, dir.file("missing/out.mkv"), ExportFormat::Matroska);
    // A default control has neither a cancel flag nor a progress callback, so both are optional.
    const ExportResult r = exportRecording(nowhere, {});
    EXPECT_EQ(r.status, ExportStatus::Failed);
    EXPECT_FALSE(r.error.empty());
}

TEST(ExportJob, NamesFromDeviceAndTimesNeverOverwrite) {
    ScratchDir dir("export-job-names");
    RecordingHeader h;
    // The two dots and the slash become three underscores, the control byte and the second slash
    // two more, which gives ___Gate__A. The escape ends at the slash, as that is no hex digit.
    const char device[] = "../Gate\x01/A";
    // sizeof counts the terminating zero, so the name in the header is terminated too.
    std::copy(device, device + sizeof device, h.deviceName);
    // The expected names hold local times, so the zone is pinned; tzset makes the C library take
    // up the change. It stays in force for the rest of the process.
    setenv("TZ", "UTC", 1);
    tzset();
    // 3723456 ms is 1 h 2 min 3.456 s, shown as 010203. Adding 1 h and 59 s gives 020302: seconds
    // carry into minutes, and the milliseconds are dropped.
    const int64_t first = 1704067200000 + 3723456, last = first + 3600000 + 59000;
    EXPECT_EQ(exportFileName(h, first, last, ExportFormat::Matroska),
              "___Gate__A_20240101_010203-020302.mkv");
    EXPECT_EQ(exportFileName(h, first, last, ExportFormat::MsdClip),
              "___Gate__A_20240101_010203-020302.msd");
    const std::string name = "Cam_20240101_000000-000010.mp4";
    // A name not yet taken comes back unchanged.
    EXPECT_EQ(unusedExportPath(dir.file(""), name), dir.file(name));
    // The temporary stream is closed at the end of this statement, so the file exists before the
    // next lookup.
    std::ofstream(dir.file(name)) << "x";
    EXPECT_EQ(unusedExportPath(dir.file(""), name), dir.file("Cam_20240101_000000-000010-2.mp4"));
    // The "-2" file is not on disk but is listed as taken by the caller, so the number moves on to
    // 3.
    EXPECT_EQ(unusedExportPath(dir.file(""), name, {dir.file("Cam_20240101_000000-000010-2.mp4")}),
              dir.file("Cam_20240101_000000-000010-3.mp4"));
}

// The pictures of the player's own decoder, in Y, U, V planes.
struct Picture {
    // Rows are stored back to back without padding, so pictures from decoders with different
    // strides can be compared byte by byte.
    int width = 0, height = 0;
    std::vector<uint8_t> planes[3];
};

class Collect final : public IPictureSink {
public:
    bool OnDecodedPicture(const PictureDescriptor& p, uint32_t, uint32_t) override {
        // The planes are copied because the descriptor's pointers belong to the decoder.
        Picture pic{p.width, p.height, {}};
        const uint8_t* rows[3] = {p.y, p.u, p.v};
        const int strides[3] = {p.yStride, p.uStride, p.vStride};
        for (int k = 0; k < 3; ++k) {
            // Chroma sizes round up, so an odd size keeps its last column and row: a width of 5
            // has 3 chroma samples. The offsets below are computed in ptrdiff_t so that a large
            // row times stride does not overflow an int.
            const int w = k ? (p.width + 1) / 2 : p.width, h = k ? (p.height + 1) / 2 : p.height;
            for (int y = 0; y < h; ++y)
                pic.planes[k].insert(pic.planes[k].end(), rows[k] + ptrdiff_t(y) * strides[k],
                                     rows[k] + ptrdiff_t(y) * strides[k] + w);
        }
        pictures.push_back(std::move(pic));
        return true;
    }
    std::vector<Picture> pictures;
};

std::vector<Picture> sourcePictures(const std::string& path) {
    Collect sink;
    const std::vector<uint8_t> file = testing_tools::readFile(path);
    // The view points into file, which must stay alive while it is used.
    const auto header = readRecordingHeader(RecordingView{file.data(), file.size()});
    {
        // The inner block ends the decoder, and then its factory, before the pictures are moved
        // out of the sink that the decoder writes to.
        PlayerVideoDecoderFactory factory;
        auto decoder = factory.open(header->videoCodecTag, header->width, header->height, sink);
        // True for the first payload only, the same flag the decoder selection passes after an
        // open.
        bool first = true;
        for (const auto& payload : testing_tools::videoPayloads(file)) {
            decoder->decode(payload.data(), payload.size(), 0, 0, first);
            first = false;
        }
    }
    // The explicit move is needed: a member of a local object is not moved on return by itself,
    // and all planes would be copied.
    return std::move(sink.pictures);
}

// libavformat and libavcodec's pictures of an export, with their times in ms.
std::vector<Picture> exportPictures(const std::string& path, std::vector<int64_t>& ms) {
    std::vector<Picture> out;
    AVFormatContext* fmt = nullptr;
    // An export that cannot be opened gives an empty list, which the caller's check on the number
    // of pictures catches.
    if (avformat_open_input(&fmt, path.c_str(), nullptr, nullptr) < 0)
        return out;
    avformat_find_stream_info(fmt, nullptr);
    // The stream is looked up rather than taken as the first, and its index is used below to skip
    // packets of other streams.
    const int video = av_find_best_stream(fmt, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const AVStream* st = fmt->streams[video];
    const AVCodec* codec = avcodec_find_decoder(st->codecpar->codec_id);
    AVCodecContext* c = avcodec_alloc_context3(codec);
    // Also copies the codec's extradata. Matroska and MP4 keep the H.264 parameter sets there, not
    // necessarily in the packets, so the decoder could not start without it.
    avcodec_parameters_to_context(c, st->codecpar);
    avcodec_open2(c, codec, nullptr);
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    const auto drain = [&] {
        while (avcodec_receive_frame(c, frame) == 0) {
            Picture pic{frame->width, frame->height, {}};
            for (int k = 0; k < 3; ++k) {
                const int w = k ? (frame->width + 1) / 2 : frame->width;
                const int h = k ? (frame->height + 1) / 2 : frame->height;
                for (int y = 0; y < h; ++y)
                    pic.planes[k].insert(pic.planes[k].end(),
                                         frame->data[k] + ptrdiff_t(y) * frame->linesize[k],
                                         frame->data[k] + ptrdiff_t(y) * frame->linesize[k] + w);
            }
            // Timestamps count in the stream's own time base, which differs between containers. At
            // 1/12800, for example, a pts of 512 becomes 40 ms. One time is pushed per picture, so
            // both lists share their indices.
            ms.push_back(av_rescale_q(frame->pts, st->time_base, AVRational{1, 1000}));
            out.push_back(std::move(pic));
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(fmt, packet) >= 0) {
        if (packet->stream_index == video) {
            avcodec_send_packet(c, packet);
            drain();
        }
        // Reached for packets of every stream; av_read_frame hands out a new reference each time,
        // which has to be released.
        av_packet_unref(packet);
    }
    // A null packet flushes the decoder. Pictures it held back for reordering or threading come
    // out in the drain that follows, and without it the end of the export would be missing.
    avcodec_send_packet(c, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&c);
    avformat_close_input(&fmt);
    return out;
}

// Peak signal-to-noise ratio in dB over all three planes taken together, so in 4:2:0 the luma
// plane makes up two thirds of the samples.
double psnr(const Picture& a, const Picture& b) {
    double squared = 0;
    size_t n = 0;
    for (int k = 0; k < 3; ++k) {
        // Planes of different size cannot be compared; 0 is below any useful limit and fails the
        // test.
        if (a.planes[k].size() != b.planes[k].size())
            return 0;
        for (size_t i = 0; i < a.planes[k].size(); ++i) {
            const double d = double(a.planes[k][i]) - double(b.planes[k][i]);
            squared += d * d;
        }
        n += a.planes[k].size();
    }
    // Identical pictures have no error to divide by, so they get 99 instead of infinity. The limit
    // of 40 used below corresponds to a mean squared error of about 6.5, or roughly 2.5 levels per
    // sample.
    return squared == 0 ? 99 : 10 * std::log10(255.0 * 255.0 / (squared / double(n)));
}

// Matroska and MP4 cannot carry the camera record stream: libx264 re-encodes
// it, every picture at its recorded time and close to what the player shows.
TEST(ExportJob, CameraRecordStreamReencodedCloseToItsPictures) {
    ScratchDir dir("export-job-talvik");
    const std::string source = makeRecording(dir, {"--talvik", "--duration", "2"});
    const std::vector<Picture> expected = sourcePictures(source);
    // 2 seconds at 25 pictures a second. This also keeps an empty source from making the
    // comparisons below pass.
    ASSERT_EQ(expected.size(), 50u);
    for (const FormatCase& c : {kFormats[0], kFormats[1]}) {
        const ExportRequest request = requestFor(source, dir.file(c.name), c.format);
        const ExportResult r = exportRecording(request, {});
        ASSERT_EQ(r.status, ExportStatus::Done) << r.error;
        EXPECT_TRUE(r.summary->reencoded);
        std::vector<int64_t> ms;
        const std::vector<Picture> got = exportPictures(request.output, ms);
        // Has to stop the test on a mismatch, because the loop uses one index for got, expected
        // and ms.
        ASSERT_EQ(got.size(), expected.size()) << c.name;
        for (size_t k = 0; k < got.size(); ++k) {
            // Picture 3 must sit at 120 ms: re-encoding may change the pixels slightly but not the
            // timing.
            EXPECT_EQ(ms[k], int64_t(k) * 40) << c.name << " picture " << k;
            EXPECT_GT(psnr(got[k], expected[k]), 40.0) << c.name << " picture " << k;
        }
    }
    // An .msd clip copies the records: the summary says nothing was re-encoded.
    std::string error;
    // The plan alone tells whether pictures would be re-encoded, so no clip has to be written for
    // this.
    const auto plan = planExport(source, {}, {}, ExportFormat::MsdClip, error);
    ASSERT_TRUE(plan) << error;
    EXPECT_FALSE(plan->reencoded);
}

// What libav would print at its default level while a test runs: the
// messages at AV_LOG_INFO or more urgent, after each context's own offset.
class PrintedLibavMessages {
public:
    // The list is static and may still hold messages of an earlier instance, so it is emptied
    // before the callback goes in.
    PrintedLibavMessages() {
        s_messages.clear();
        av_log_set_callback(&PrintedLibavMessages::collect);
    }
    // The callback is global to the process; left in place, it would swallow the messages of later
    // tests.
    ~PrintedLibavMessages() { av_log_set_callback(av_log_default_callback); }
    // Destroying a copy would put the default callback back while the original is still
    // collecting.
    PrintedLibavMessages(const PrintedLibavMessages&) = delete;
    PrintedLibavMessages& operator=(const PrintedLibavMessages&) = delete;

    std::vector<std::string> taken() {
        // Encoder threads may log at any time, so the list is copied under the lock that collect
        // takes.
        std::lock_guard lock(s_mutex);
        return s_messages;
    }

private:
    static void collect(void*, int level, const char* format, va_list args) {
        // Higher levels are less urgent. The level arrives with the context's offset already added
        // by av_log, so an encoder whose offset pushes its statistics past AV_LOG_INFO is dropped
        // here.
        if (level > AV_LOG_INFO)
            return;
        char line[512];
        // Formatted on the stack before the lock is taken; a message longer than the buffer is cut
        // at 511 characters.
        std::vsnprintf(line, sizeof line, format, args);
        std::lock_guard lock(s_mutex);
        s_messages.push_back(line);
    }
    // Static because libav's callback carries no user pointer through which it could reach an
    // instance.
    static inline std::mutex s_mutex;
    static inline std::vector<std::string> s_messages;
};

// The encoders' statistics (libx264's frame counts and averages, the AAC
// encoder's "Qavg") are not for the user: an export started from the window
// writes nothing to its terminal, while warnings and errors still reach it.
TEST(ExportJob, EncodersKeepTheirStatisticsToThemselves) {
    ScratchDir dir("export-job-quiet");
    // The camera record stream makes both containers run libx264; a stream that is merely copied
    // would not exercise the video encoder.
    const std::string source = makeRecording(dir, {"--talvik", "--duration", "1"});
    PrintedLibavMessages printed;
    for (const FormatCase& c : {kFormats[0], kFormats[1]}) {
        const ExportResult r = exportRecording(requestFor(source, dir.file(c.name), c.format), {});
        ASSERT_EQ(r.status, ExportStatus::Done) << r.error;
    }
    const std::vector<std::string> messages = printed.taken();
    // The streamed part is evaluated only when the check fails, so messages[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(messages.empty()) << messages.size() << " messages, the first: " << messages[0];
}

} // namespace
} // namespace corvexa::exporting
