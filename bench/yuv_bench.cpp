// The YUV to BGR converter against libswscale, and decoding plus conversion
// against libavcodec decoding alone. Each pair runs in the same process and
// the ratios are printed at the end, so machines of any speed compare. On a
// busy machine run with --benchmark_repetitions=9
// --benchmark_enable_random_interleaving=true: the ratios then use the medians.
#include "h264_decoder.h"
#include "yuv_to_bgr.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

namespace {

struct Yuv420 {
    int width, height;
    std::vector<uint8_t> y, u, v;
    Yuv420(int w, int h) : width(w), height(h) {
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(w / 2) * (h / 2));
        v.resize(u.size());
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 13 + i / w);
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 7);
            v[i] = static_cast<uint8_t>(255 - i * 3);
        }
    }
};

void BM_ConvertYuv420ToBgr24(benchmark::State& state) {
    const Yuv420 p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 3);
    corvexa::InstallYuvToBgrConverter();
    for (auto _ : state) {
        corvexa::ConvertYuv420ToBgr24(out.data(), p.width, p.y.data(), p.u.data(), p.v.data(),
                                      p.width, p.width / 2, p.width, p.height);
        benchmark::DoNotOptimize(out.data());
    }
}

void BM_SwsScale(benchmark::State& state) {
    const Yuv420 p(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    std::vector<uint8_t> out(static_cast<size_t>(p.width) * p.height * 3);
    SwsContext* sws = sws_getContext(p.width, p.height, AV_PIX_FMT_YUV420P, p.width, p.height,
                                     AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    const uint8_t* src[3] = {p.y.data(), p.u.data(), p.v.data()};
    const int srcStride[3] = {p.width, p.width / 2, p.width / 2};
    uint8_t* dst[1] = {out.data()};
    const int dstStride[1] = {p.width * 3};
    for (auto _ : state) {
        sws_scale(sws, src, srcStride, 0, p.height, dst, dstStride);
        benchmark::DoNotOptimize(out.data());
    }
    sws_freeContext(sws);
}

BENCHMARK(BM_ConvertYuv420ToBgr24)->Args({1920, 1080})->Args({640, 352});
BENCHMARK(BM_SwsScale)->Args({1920, 1080})->Args({640, 352});

// A 1280 x 720 H.264 stream, encoded once.
const std::vector<std::vector<uint8_t>>& stream720() {
    static const std::vector<std::vector<uint8_t>> packets = [] {
        std::vector<std::vector<uint8_t>> out;
        const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->width = 1280;
        c->height = 720;
        c->pix_fmt = AV_PIX_FMT_YUV420P;
        c->time_base = AVRational{1, 25};
        c->gop_size = 25;
        c->max_b_frames = 0;
        av_opt_set(c->priv_data, "preset", "veryfast", 0);
        avcodec_open2(c, codec, nullptr);
        AVFrame* f = av_frame_alloc();
        f->width = 1280;
        f->height = 720;
        f->format = AV_PIX_FMT_YUV420P;
        av_frame_get_buffer(f, 0);
        AVPacket* pkt = av_packet_alloc();
        auto drain = [&] {
            while (avcodec_receive_packet(c, pkt) == 0) {
                out.emplace_back(pkt->data, pkt->data + pkt->size);
                av_packet_unref(pkt);
            }
        };
        for (int i = 0; i < 50; ++i) {
            av_frame_make_writable(f);
            for (int y = 0; y < 720; ++y)
                for (int x = 0; x < 1280; ++x)
                    f->data[0][y * f->linesize[0] + x] = static_cast<uint8_t>(x + y + 3 * i);
            for (int y = 0; y < 360; ++y)
                for (int x = 0; x < 640; ++x) {
                    f->data[1][y * f->linesize[1] + x] = static_cast<uint8_t>(x - i);
                    f->data[2][y * f->linesize[2] + x] = static_cast<uint8_t>(y + i);
                }
            f->pts = i;
            avcodec_send_frame(c, f);
            drain();
        }
        avcodec_send_frame(c, nullptr);
        drain();
        av_packet_free(&pkt);
        av_frame_free(&f);
        avcodec_free_context(&c);
        return out;
    }();
    return packets;
}

// libavcodec alone: one thread, send and receive, nothing done with the picture.
void BM_LibavcodecDecode720(benchmark::State& state) {
    const auto& packets = stream720();
    for (auto _ : state) {
        const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
        AVCodecContext* c = avcodec_alloc_context3(codec);
        c->thread_count = 1;
        avcodec_open2(c, codec, nullptr);
        AVFrame* f = av_frame_alloc();
        AVPacket* pkt = av_packet_alloc();
        for (const auto& p : packets) {
            av_new_packet(pkt, static_cast<int>(p.size()));
            std::copy(p.begin(), p.end(), pkt->data);
            avcodec_send_packet(c, pkt);
            av_packet_unref(pkt);
            while (avcodec_receive_frame(c, f) == 0)
                av_frame_unref(f);
        }
        av_packet_free(&pkt);
        av_frame_free(&f);
        avcodec_free_context(&c);
    }
}

// The player's path: the H.264 wrapper, and each picture converted into a
// picture buffer.
void BM_PlayerDecodeAndConvert720(benchmark::State& state) {
    const auto& packets = stream720();
    static std::vector<uint8_t> buffer(1920 * 1080 * 3 + 32);
    corvexa::InstallYuvToBgrConverter();
    for (auto _ : state) {
        corvexa::H264Decoder* d = corvexa::OpenH264Decoder(
            [](const corvexa::PictureDescriptor* p, int, void*, uint32_t, uint32_t, int) {
                corvexa::ConvertYuv420ToBgr24(buffer.data(), p->width, p->y, p->u, p->v, p->yStride,
                                              p->uStride, p->width, p->height);
                return 1;
            },
            nullptr);
        for (const auto& p : packets)
            corvexa::DecodeH264(d, p.data(), static_cast<int>(p.size()), 0, 0, 0);
        corvexa::CloseH264Decoder(d);
    }
}

BENCHMARK(BM_LibavcodecDecode720)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlayerDecodeAndConvert720)->Unit(benchmark::kMillisecond);

// Keeps the console output and notes each run's processor time for the ratios
// (steadier than wall time when other work shares the machine).
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
    }
    std::map<std::string, double> times;
};

void printRatio(const RatioReporter& r, const char* label, const std::string& ours,
                const std::string& peer) {
    // With repetitions the medians compare; a single run compares directly.
    auto pick = [&r](const std::string& name) {
        const auto median = r.times.find(name + "_median");
        return median != r.times.end() ? median : r.times.find(name);
    };
    const auto a = pick(ours), b = pick(peer);
    if (a != r.times.end() && b != r.times.end() && a->second > 0)
        std::printf("%-48s %.2f\n", label, b->second / a->second);
}

} // namespace

int main(int argc, char** argv) {
    av_log_set_level(AV_LOG_ERROR);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\nratios (peer time / our time; above 1: ours is faster)\n");
    printRatio(reporter, "convert 1920x1080 vs sws_scale", "BM_ConvertYuv420ToBgr24/1920/1080",
               "BM_SwsScale/1920/1080");
    printRatio(reporter, "convert 640x352 vs sws_scale", "BM_ConvertYuv420ToBgr24/640/352",
               "BM_SwsScale/640/352");
    printRatio(reporter, "decode+convert 720p vs libavcodec decode alone",
               "BM_PlayerDecodeAndConvert720", "BM_LibavcodecDecode720");
    benchmark::Shutdown();
    return 0;
}
