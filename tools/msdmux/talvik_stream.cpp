/*
 * Supplies moving test pictures for the record stream and turns pictures into its payloads. The
 * source pastes two fixed textures over a fixed background at positions worked out from the
 * picture index, and borrows its sound from the synthetic source. The encoder copies the planes
 * into a packed picture, compares its luma with the previous picture's, encodes it, and puts a
 * motion record in front of the picture record when one is due. Because of that comparison,
 * pictures have to be passed to encode() in capture order.
 */
#include "tools/msdmux/talvik_stream.h"

#include "tools/msdmux/media_source.h"
#include "tools/talvik-wrap/record_stream_encoder.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace corvexa::msdmux {

namespace {

constexpr int kMotionRecordKind = 2;
// A macroblock changed when its luma moved by more than this on average.
constexpr int kChangedMeanDifference = 12;
// A picture changed a lot when at least one macroblock in this many changed.
constexpr int kChangedShare = 8;

constexpr int kSquareSide = 64;
// The chroma position is half the luma position, so an odd step would land between chroma samples.
constexpr int kSquareStep = 2; // luma samples per picture: even, so chroma moves whole samples

// Where a square moving by kSquareStep per picture from start lies after
// steps pictures, bouncing between 0 and range.
int bounce(int start, int steps, int range) {
    // Also keeps the modulo below from dividing by zero when the square fills the whole side.
    if (range <= 0)
        return 0;
    // With start 32 and range 288, step 128 reaches the far edge at 288; step 200 gives 432 % 576
    // = 432, which folds back to 576 - 432 = 144.
    const int travelled = (start + kSquareStep * steps) % (2 * range);
    return travelled <= range ? travelled : 2 * range - travelled;
}

// Background and texture are made once and reused, so between two pictures nothing but the
// squares' positions differs.
class GlidingSquaresSource final : public MediaSource {
public:
    GlidingSquaresSource(int width, int height)
        : m_width(width), m_height(height),
          m_background(talvik_wrap::makeSyntheticPicture(width, height, 0, 3)),
          m_texture(talvik_wrap::makeSyntheticPicture(width, height, 0, 11)),
          m_sound(makeSyntheticSource(width, height)) {}

    bool fillPicture(int64_t index, AVFrame* f) override {
        const int w = m_width, h = m_height;
        // The whole background is laid down again for each picture, which erases the squares from
        // wherever the reused frame last had them.
        for (int y = 0; y < h; ++y)
            std::memcpy(f->data[0] + y * f->linesize[0], &m_background.y[size_t(y) * w], w);
        for (int y = 0; y < h / 2; ++y) {
            std::memcpy(f->data[1] + y * f->linesize[1], &m_background.u[size_t(y) * (w / 2)],
                        w / 2);
            std::memcpy(f->data[2] + y * f->linesize[2], &m_background.v[size_t(y) * (w / 2)],
                        w / 2);
        }
        // Bounds the step count so that the multiplication in bounce() stays well inside an int,
        // however long the recording.
        const int steps = static_cast<int>(index % 1000000);
        for (int k = 0; k < 2; ++k) {
            // The second square runs the other way across, lower down; both
            // start clear of the edges.
            const int across = bounce(32, steps, w - kSquareSide);
            // Mirrored, so at width 352 the first square starts at x = 32 and the second at 288 -
            // 32 = 256. Both stay even as long as the width is even.
            const int xk = k == 0 ? across : (w - kSquareSide) - across;
            const int yk = bounce(k == 0 ? 16 : 48, steps, h - kSquareSide);
            // The second square takes columns 64 to 127 of the texture, which is why the picture
            // has to be at least 128 wide.
            const int sx = kSquareSide * k; // where its texture comes from
            for (int y = 0; y < kSquareSide; ++y)
                std::memcpy(f->data[0] + (yk + y) * f->linesize[0] + xk,
                            &m_texture.y[size_t(y) * w + sx], kSquareSide);
            for (int y = 0; y < kSquareSide / 2; ++y) {
                const size_t src = size_t(y) * (w / 2) + sx / 2;
                std::memcpy(f->data[1] + (yk / 2 + y) * f->linesize[1] + xk / 2, &m_texture.u[src],
                            kSquareSide / 2);
                std::memcpy(f->data[2] + (yk / 2 + y) * f->linesize[2] + xk / 2, &m_texture.v[src],
                            kSquareSide / 2);
            }
        }
        return true;
    }
    size_t readAudio(int16_t* out, size_t count) override { return m_sound->readAudio(out, count); }
    bool hasAudio() const override { return true; }

private:
    int m_width, m_height;
    talvik_wrap::YuvPicture m_background, m_texture;
    std::unique_ptr<MediaSource> m_sound;
};

void putLe16(std::vector<uint8_t>& out, uint16_t value) {
    out.push_back(static_cast<uint8_t>(value));
    out.push_back(static_cast<uint8_t>(value >> 8));
}

} // namespace

std::unique_ptr<MediaSource> makeGlidingSquaresSource(int width, int height) {
    return std::make_unique<GlidingSquaresSource>(width, height);
}

bool talvikSizeSupported(int width, int height) {
    return talvik_wrap::sizeCodeFor(width, height) >= 0;
}

// The fields are a flag byte, then the area mask, the value and the data length as 16-bit
// little-endian numbers, then the data. For 352x288 the 396 macroblocks need 50 bytes of bits, so
// the payload is 57 bytes before makeRecord() wraps it. The length field limits the data to 65535
// bytes.
std::vector<uint8_t> talvikMotionRecord(uint16_t changedMacroblocks,
                                        const std::vector<uint8_t>& changedBits) {
    std::vector<uint8_t> payload{1};
    putLe16(payload, 1); // area 0
    putLe16(payload, changedMacroblocks);
    putLe16(payload, static_cast<uint16_t>(changedBits.size()));
    payload.insert(payload.end(), changedBits.begin(), changedBits.end());
    return talvik_wrap::makeRecord(kMotionRecordKind, payload);
}

TalvikStreamEncoder::TalvikStreamEncoder(const TalvikStreamSettings& settings)
    : m_settings(settings) {
    talvik_wrap::EncoderSettings encoder;
    encoder.width = settings.width;
    encoder.height = settings.height;
    encoder.keyInterval = settings.keyInterval;
    m_encoder = std::make_unique<talvik_wrap::RecordStreamEncoder>(encoder);
}

// Defined here because the header only forward declares RecordStreamEncoder, and unique_ptr needs
// the complete type to delete it.
TalvikStreamEncoder::~TalvikStreamEncoder() = default;

TalvikPicture TalvikStreamEncoder::encode(int64_t index, const uint8_t* y, int yStride,
                                          const uint8_t* u, int uStride, const uint8_t* v,
                                          int vStride) {
    const int width = m_settings.width, height = m_settings.height;
    talvik_wrap::YuvPicture picture;
    picture.width = width;
    picture.height = height;
    picture.y.resize(static_cast<size_t>(width) * height);
    picture.u.resize(static_cast<size_t>(width / 2) * (height / 2));
    picture.v.resize(picture.u.size());
    // Rows are copied one by one because the caller's stride may be wider than the picture, while
    // the packed planes have no gaps.
    for (int row = 0; row < height; ++row)
        std::memcpy(&picture.y[static_cast<size_t>(row) * width], y + row * yStride, width);
    for (int row = 0; row < height / 2; ++row) {
        std::memcpy(&picture.u[static_cast<size_t>(row) * (width / 2)], u + row * uStride,
                    width / 2);
        std::memcpy(&picture.v[static_cast<size_t>(row) * (width / 2)], v + row * vStride,
                    width / 2);
    }

    // Which macroblocks changed since the previous picture.
    const int mbWidth = width / 16, mbHeight = height / 16;
    std::vector<uint8_t> changedBits((mbWidth * mbHeight + 7) / 8);
    int changed = 0;
    // The first picture has nothing to compare with, so it counts as unchanged and can carry a
    // motion record only if its second was asked for.
    if (!m_previousLuma.empty()) {
        for (int mb = 0; mb < mbWidth * mbHeight; ++mb) {
            int sum = 0;
            for (int row = 0; row < 16; ++row) {
                // Top left sample of the macroblock, moved down by row. At width 352 there are 22
                // macroblocks across, so number 25 lies in column 3 of the second row and starts
                // at 16 * 352 + 48.
                const size_t at = static_cast<size_t>((mb / mbWidth) * 16 + row) * width +
                                  static_cast<size_t>(mb % mbWidth) * 16;
                for (int x = 0; x < 16; ++x)
                    sum += std::abs(picture.y[at + x] - m_previousLuma[at + x]);
            }
            // Compares sums over the 256 samples to avoid a division. The sum has to exceed 3072,
            // so an average difference of exactly 12 does not count.
            if (sum > kChangedMeanDifference * 256) {
                changedBits[mb / 8] |= static_cast<uint8_t>(1u << (mb % 8));
                ++changed;
            }
        }
    }
    // Holds the input as it came, not the decoded result, so coding loss never counts as change.
    m_previousLuma = picture.y;

    const talvik_wrap::EncodedPicture encoded = m_encoder->encode(picture);
    TalvikPicture out;
    out.original = encoded.annexB;
    out.key = encoded.wrapped.sliceType == 2;
    const int second = static_cast<int>(index / m_settings.fps);
    const auto& asked = m_settings.motionSeconds;
    // A second that was asked for gets the record even when nothing changed. Otherwise an eighth
    // of the picture has to change: of 396 macroblocks, 50 are enough (400 >= 396) and 49 are not
    // (392).
    out.motion =
        std::find(asked.begin(), asked.end(), second) != asked.end() ||
        (m_settings.motionOnChange && changed > 0 && changed * kChangedShare >= mbWidth * mbHeight);
    if (out.motion)
        out.payload = talvikMotionRecord(static_cast<uint16_t>(changed), changedBits);
    // The picture record goes in last, so a motion record, if there is one, leads the payload.
    out.payload.insert(out.payload.end(), encoded.wrapped.record.begin(),
                       encoded.wrapped.record.end());
    return out;
}

} // namespace corvexa::msdmux
