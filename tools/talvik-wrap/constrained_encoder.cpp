/*
 * Makes repeatable test pictures and encodes them with libx264 through libavcodec, using a narrow
 * set of coding tools. The picture functions depend only on their arguments, so equal calls give
 * equal pictures. ConstrainedEncoder is set up once, takes pictures in display order through
 * encode, and is drained by flush; both hand back packets gathered by collect.
 */
#include "tools/talvik-wrap/constrained_encoder.h"

#include "tools/talvik-wrap/h264_syntax.h"

#include <cstring>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace talvik_wrap {

namespace {

// A xorshift step: the same start gives the same sequence, but a state of zero would stay zero for
// good.
uint32_t nextRandom(uint32_t& state) {
    state ^= state << 13;
    state ^= state >> 17;
    state ^= state << 5;
    return state;
}

uint8_t clampByte(int v) {
    return static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
}

// Texture of one plane region chosen by the 32x32 tile it lies in, so a
// picture mixes smooth areas (Intra_16x16 friendly) with detail and edges
// (intra 4x4) and strong noise (large levels).
int textureSample(int x, int y, int tile, int index, uint32_t noise) {
    // A negative tile, possible through a negative bias, has a negative or zero remainder in C++;
    // the negative ones end up in the default case.
    switch (tile % 6) {
    case 0:
        return 40 + x + y / 2 + index * 3;
    case 1:
        return ((x / 3 + y / 5 + index) & 1) ? 220 : 30;
    case 2:
        return 128 + static_cast<int>(noise % 161) - 80;
    case 3:
        return static_cast<int>(noise & 255);
    case 4:
        return 128 + ((x * 7 + y * 3 + index * 11) % 64) - 32;
    default:
        return 90 + ((x + index) % 16) * 8 - (y % 8) * 4;
    }
}

void fillPlane(std::vector<uint8_t>& plane, int width, int height, int index, uint32_t& rng,
               int tileSize, int bias) {
    plane.resize(size_t(width) * height);
    for (int y = 0; y < height; y++) {
        for (int x = 0; x < width; x++) {
            // index shifts the tile number, so each area changes its texture from one picture to
            // the next. bias shifts it too and is also added to the sample, which is why the sum
            // has to be clamped.
            const int tile = (x / tileSize) * 3 + (y / tileSize) * 5 + bias + index;
            plane[size_t(y) * width + x] =
                clampByte(textureSample(x, y, tile, index, nextRandom(rng)) + bias);
        }
    }
}

void collect(AVCodecContext* context, AVPacket* packet,
             std::vector<std::vector<uint8_t>>& packets) {
    // Any nonzero result ends the loop, be it that the encoder wants more input, has been drained
    // or has failed. The bytes are copied out because the packet is released and used again.
    while (avcodec_receive_packet(context, packet) == 0) {
        packets.emplace_back(packet->data, packet->data + packet->size);
        av_packet_unref(packet);
    }
}

} // namespace

YuvPicture makeSyntheticPicture(int width, int height, int index, uint32_t seed) {
    YuvPicture picture;
    picture.width = width;
    picture.height = height;
    uint32_t rng = seed * 2654435761u + static_cast<uint32_t>(index) * 40503u + 1;
    // The planes share one rng, so their order matters to the result. Chroma tiles are 16 wide
    // where luma tiles are 32, so both cover the same picture area at half resolution.
    fillPlane(picture.y, width, height, index, rng, 32, 0);
    fillPlane(picture.u, width / 2, height / 2, index, rng, 16, 7);
    fillPlane(picture.v, width / 2, height / 2, index, rng, 16, -9);
    return picture;
}

YuvPicture makeMovingSquaresPicture(int width, int height, int index, const Motion (&motion)[2]) {
    constexpr int kSize = 64;
    // Background and object use a fixed index and seed, so only the squares differ between
    // pictures.
    YuvPicture p = makeSyntheticPicture(width, height, 0, 3);
    const YuvPicture object = makeSyntheticPicture(width, height, 0, 11);
    for (int k = 0; k < 2; k++) {
        // The first square starts at (40, 40); with dx = 3 it stands at x = 52 in picture 4.
        const int x0 = (k == 0 ? 40 : width / 2) + motion[k].dx * index;
        const int y0 = (k == 0 ? 40 : height / 2 - 40) + motion[k].dy * index;
        // The last test guards the source, not the target: square k is cut from columns 64 * k
        // onwards of object, so the second needs a width of at least 128.
        if (x0 < 0 || y0 < 0 || x0 + kSize > width || y0 + kSize > height ||
            kSize * (k + 1) > width)
            throw SyntaxError("a moving square left the picture");
        for (int y = 0; y < kSize; y++)
            for (int x = 0; x < kSize; x++)
                p.y[size_t(y0 + y) * width + x0 + x] = object.y[size_t(y) * width + x + kSize * k];
        for (int y = 0; y < kSize / 2; y++)
            for (int x = 0; x < kSize / 2; x++) {
                // Chroma positions are halved and rounded down, so a square at x = 41 has its
                // chroma at column 20.
                const size_t dst = size_t(y0 / 2 + y) * (width / 2) + x0 / 2 + x;
                const size_t src = size_t(y) * (width / 2) + x + kSize / 2 * k;
                p.u[dst] = object.u[src];
                p.v[dst] = object.v[src];
            }
    }
    return p;
}

struct ConstrainedEncoder::State {
    AVCodecContext* context = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    int64_t pts = 0;
};

ConstrainedEncoder::ConstrainedEncoder(const EncoderSettings& settings)
    : m_state(std::make_unique<State>()) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec)
        throw SyntaxError("libavcodec has no libx264 encoder");
    AVCodecContext* c = avcodec_alloc_context3(codec);
    m_state->context = c;
    c->width = settings.width;
    c->height = settings.height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    // One tick is one picture, which matches the pts that encode raises by one each time.
    c->time_base = AVRational{1, 25};
    c->gop_size = settings.keyInterval;
    c->max_b_frames = 0;
    c->thread_count = 1;
    av_opt_set(c->priv_data, "profile", "baseline", 0);
    av_opt_set(c->priv_data, "preset", "medium", 0);
    av_opt_set(c->priv_data, "tune", "zerolatency", 0);
    // A ratio of 1 with adaptive quantization and mbtree off keeps the quantizer at qp throughout.
    // With scenecut off, picture content can't bring in extra key pictures, so they follow
    // keyInterval. subme=0 limits motion search to whole samples, and nf=1 turns the deblocking
    // filter off.
    const std::string params =
        "qp=" + std::to_string(settings.qp) +
        ":ipratio=1:pbratio=1:aq-mode=0:cabac=0:ref=1:bframes=0:subme=" +
        (settings.quarterSampleSearch ? "7" : "0") +
        ":partitions=i4x4,p8x8,p4x4:"
        "merange=4"
        ":psy=0:chroma-qp-offset=0:weightp=0:8x8dct=0:slices=1:sliced-threads=0:threads=1"
        ":mbtree=0:rc-lookahead=0:sync-lookahead=0:scenecut=0:keyint=" +
        std::to_string(settings.keyInterval) + ":min-keyint=1" +
        (settings.deblocking ? ":deblock=0,0" : ":nf=1") +
        (settings.exhaustiveSearch ? ":me=esa" : "");
    // Must come before avcodec_open2, since libx264 takes these options when it is opened.
    av_opt_set(c->priv_data, "x264-params", params.c_str(), 0);
    if (avcodec_open2(c, codec, nullptr) < 0)
        throw SyntaxError("libx264 does not open with the stream settings");
    m_state->frame = av_frame_alloc();
    m_state->frame->width = settings.width;
    m_state->frame->height = settings.height;
    m_state->frame->format = AV_PIX_FMT_YUV420P;
    if (av_frame_get_buffer(m_state->frame, 0) < 0)
        throw SyntaxError("no memory for an encoder frame");
    m_state->packet = av_packet_alloc();
}

ConstrainedEncoder::~ConstrainedEncoder() {
    av_packet_free(&m_state->packet);
    av_frame_free(&m_state->frame);
    avcodec_free_context(&m_state->context);
}

std::vector<std::vector<uint8_t>> ConstrainedEncoder::encode(const YuvPicture& picture) {
    AVFrame* f = m_state->frame;
    // The encoder may still hold a reference to the last picture's buffer. This call gives the
    // frame its own buffer in that case, so it must come before the copying.
    if (av_frame_make_writable(f) < 0)
        throw SyntaxError("encoder frame not writable");
    // Rows are copied one at a time because linesize may be larger than the width. The picture
    // must have the size given in the settings, for which the frame was allocated.
    for (int y = 0; y < picture.height; y++)
        std::memcpy(f->data[0] + y * f->linesize[0], picture.y.data() + size_t(y) * picture.width,
                    picture.width);
    for (int y = 0; y < picture.height / 2; y++) {
        std::memcpy(f->data[1] + y * f->linesize[1],
                    picture.u.data() + size_t(y) * (picture.width / 2), picture.width / 2);
        std::memcpy(f->data[2] + y * f->linesize[2],
                    picture.v.data() + size_t(y) * (picture.width / 2), picture.width / 2);
    }
    f->pts = m_state->pts++;
    std::vector<std::vector<uint8_t>> packets;
    if (avcodec_send_frame(m_state->context, f) < 0)
        throw SyntaxError("libx264 refused a picture");
    collect(m_state->context, m_state->packet, packets);
    return packets;
}

std::vector<std::vector<uint8_t>> ConstrainedEncoder::flush() {
    std::vector<std::vector<uint8_t>> packets;
    // A null frame tells the encoder that the input has ended and releases what it still holds.
    // After that it takes no more pictures, so flush belongs after the last encode.
    avcodec_send_frame(m_state->context, nullptr);
    collect(m_state->context, m_state->packet, packets);
    return packets;
}

} // namespace talvik_wrap
