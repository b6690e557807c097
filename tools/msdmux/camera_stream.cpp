/*
 * Makes libx264 produce pictures that fit the player's canned sequence header, and strips the
 * units that header replaces. cameraScalingLists() parses the header bit by bit,
 * cameraX264Params() turns its lists into encoder settings, and configureCameraEncoder() puts
 * these on a context that is still to be opened. settleCameraOptions() holds the command's options
 * to the same widths and key interval limit. keepSlicesOnly() filters the encoded output with the
 * same splitter that finds the sequence parameter set in the header.
 */
#include "tools/msdmux/camera_stream.h"

#include "player/engine/canned_h264_headers.h"
#include "tools/msdmux/msdmux_options.h"

#include <algorithm>
#include <cstdint>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
}

namespace corvexa::msdmux {

namespace {

// Raster position of each zig-zag scan position (frame macroblocks).
constexpr uint8_t kZigZag4x4[16] = {0, 1, 4, 8, 5, 2, 3, 6, 9, 12, 13, 10, 7, 11, 14, 15};
constexpr uint8_t kZigZag8x8[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                                    12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                                    35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                                    58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// The standard's default lists, in zig-zag order, for lists a header leaves out.
constexpr uint8_t kDefault4x4Intra[16] = {6,  13, 13, 20, 20, 20, 28, 28,
                                          28, 28, 32, 32, 32, 37, 37, 42};
constexpr uint8_t kDefault4x4Inter[16] = {10, 14, 14, 20, 20, 20, 24, 24,
                                          24, 24, 27, 27, 27, 30, 30, 34};
constexpr uint8_t kDefault8x8Intra[64] = {
    6,  10, 10, 13, 11, 13, 16, 16, 16, 16, 18, 18, 18, 18, 18, 23, 23, 23, 23, 23, 23, 25,
    25, 25, 25, 25, 25, 25, 27, 27, 27, 27, 27, 27, 27, 27, 29, 29, 29, 29, 29, 29, 29, 31,
    31, 31, 31, 31, 31, 33, 33, 33, 33, 33, 36, 36, 36, 36, 38, 38, 38, 40, 40, 42};
constexpr uint8_t kDefault8x8Inter[64] = {
    9,  13, 13, 15, 13, 15, 17, 17, 17, 17, 19, 19, 19, 19, 19, 21, 21, 21, 21, 21, 21, 22,
    22, 22, 22, 22, 22, 22, 24, 24, 24, 24, 24, 24, 24, 24, 25, 25, 25, 25, 25, 25, 25, 27,
    27, 27, 27, 27, 27, 28, 28, 28, 28, 28, 30, 30, 30, 30, 32, 32, 32, 33, 33, 35};

// Reads the bits of an RBSP (emulation-prevention bytes already removed).
// Reading past the end yields zeros and marks the reader failed.
class BitReader {
public:
    explicit BitReader(std::vector<uint8_t> bytes) : m_bytes(std::move(bytes)) {}
    // Takes the most significant bit of each byte first. The failed mark stays set, so a parser
    // can read a whole structure and check failed() once at the end.
    unsigned bit() {
        if (m_position >= m_bytes.size() * 8) {
            m_failed = true;
            return 0;
        }
        const unsigned b = (m_bytes[m_position / 8] >> (7 - m_position % 8)) & 1;
        ++m_position;
        return b;
    }
    unsigned bits(int n) {
        unsigned v = 0;
        while (n-- > 0)
            v = (v << 1) | bit();
        return v;
    }
    // Exp-Golomb code: the count of leading zeros tells how many bits follow the first 1. For
    // 00101 there are two zeros, so the value is (4 - 1) + 01 in binary = 4. The loop itself
    // consumes the 1, and it stops on a failed read, since bit() then returns zeros for good.
    unsigned ue() {
        int zeros = 0;
        while (!bit() && !m_failed && zeros < 32)
            ++zeros;
        return (1u << zeros) - 1 + bits(zeros);
    }
    // Maps the unsigned codes 0, 1, 2, 3, 4 to 0, 1, -1, 2, -2: odd codes are positive, even ones
    // negative or zero.
    int se() {
        const unsigned k = ue();
        return k & 1 ? static_cast<int>((k + 1) / 2) : -static_cast<int>(k / 2);
    }
    bool failed() const { return m_failed; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_position = 0;
    bool m_failed = false;
};

// An encoder inserts a 3 after two zero bytes so that the payload cannot look like a start code;
// 00 00 03 01 becomes 00 00 01 here. Without this step every field after such a byte would be read
// from the wrong bits.
std::vector<uint8_t> withoutEmulationPrevention(std::span<const uint8_t> nal) {
    std::vector<uint8_t> out;
    int zeros = 0;
    for (uint8_t b : nal) {
        if (zeros >= 2 && b == 3) {
            // Counting starts afresh after a dropped byte, so in 00 00 03 00 00 03 both 3s go.
            zeros = 0;
            continue;
        }
        out.push_back(b);
        zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
}

// Start and end of each NAL unit's bytes (after its start code) in an Annex B stream.
std::vector<std::span<const uint8_t>> splitNalUnits(std::span<const uint8_t> stream) {
    std::vector<std::span<const uint8_t>> units;
    const size_t n = stream.size();
    // SIZE_MAX means no start code has been seen yet.
    size_t start = SIZE_MAX;
    size_t i = 0;
    // Written as i + 2 < n because n - 2 would wrap around for a stream shorter than two bytes.
    while (i + 2 < n) {
        if (stream[i] == 0 && stream[i + 1] == 0 && stream[i + 2] == 1) {
            if (start != SIZE_MAX) {
                // Going back over zeros cannot cut into the unit's own data, as a NAL unit does
                // not end in a zero byte.
                size_t end = i;
                while (end > start && stream[end - 1] == 0) // a 4-byte start code's zero
                    --end;
                units.push_back(stream.subspan(start, end - start));
            }
            start = i + 3;
            i += 3;
        } else {
            ++i;
        }
    }
    if (start != SIZE_MAX && start <= n)
        units.push_back(stream.subspan(start));
    return units;
}

// One scaling_list() of the sequence parameter set, in zig-zag order.
template <size_t N> void readScalingList(BitReader& r, uint8_t (&list)[N], bool& useDefault) {
    int last = 8, next = 8;
    useDefault = false;
    for (size_t j = 0; j < N; ++j) {
        if (next != 0) {
            // Adding 256 keeps the remainder from going negative: 8 - 10 wraps to 254.
            next = (last + r.se() + 256) % 256;
            useDefault = j == 0 && next == 0;
        }
        list[j] = static_cast<uint8_t>(next == 0 ? last : next);
        last = list[j];
    }
}

template <size_t N>
std::array<uint8_t, N> toRaster(const uint8_t (&zigZag)[N], const uint8_t (&scan)[N]) {
    std::array<uint8_t, N> raster{};
    for (size_t k = 0; k < N; ++k)
        raster[scan[k]] = zigZag[k];
    return raster;
}

} // namespace

// Each height is a whole number of 16-line macroblock rows: 12, 22 and 45.
int cameraCodedHeight(int width) {
    switch (width) {
    case 320:
        return 192;
    case 640:
        return 352;
    case 1280:
        return 720;
    default:
        return 0;
    }
}

// Gives nullopt when the header has no sequence parameter set, is not High profile 4:2:0, carries
// no scaling matrix or ends too early. The fields have no fixed offsets, so each one must be read
// in order, even those whose value is not used.
std::optional<CameraScalingLists> cameraScalingLists(int width) {
    const auto header = cannedH264Header(width);
    std::span<const uint8_t> sps;
    for (const auto nal : splitNalUnits(header))
        if (!nal.empty() && (nal[0] & 0x1f) == 7)
            sps = nal.subspan(1);
    if (sps.empty())
        return std::nullopt;
    BitReader r(withoutEmulationPrevention(sps));
    const unsigned profile = r.bits(8);
    r.bits(16);                        // constraint flags, level
    r.ue();                            // seq_parameter_set_id
    // The chroma format is read only once the profile is known to be 100, because the set has that
    // field only for the High family of profiles. The read also moves the reader on to the bit
    // depths.
    if (profile != 100 || r.ue() != 1) // High, 4:2:0
        return std::nullopt;
    r.ue(); // bit depths
    r.ue();
    r.bit();      // qpprime_y_zero_transform_bypass
    if (!r.bit()) // seq_scaling_matrix_present
        return std::nullopt;

    uint8_t lists4[6][16];
    uint8_t lists8[2][64];
    // Six 4x4 lists come first (intra Y, Cb, Cr, then inter Y, Cb, Cr), followed by intra and
    // inter 8x8 luma. A list that falls back on its predecessor takes the finished one, defaults
    // included: if 0 and 1 are both left out, both end up as the intra default. The lists must
    // therefore be settled in this order.
    for (int i = 0; i < 8; ++i) {
        const bool present = r.bit();
        bool useDefault = !present;
        if (i < 6) {
            if (present)
                readScalingList(r, lists4[i], useDefault);
            // Left out: the default for 0 and 3, else the list before (fall-back rule A).
            if (!present && i != 0 && i != 3)
                std::copy(std::begin(lists4[i - 1]), std::end(lists4[i - 1]), lists4[i]);
            else if (useDefault)
                std::copy_n(i < 3 ? kDefault4x4Intra : kDefault4x4Inter, 16, lists4[i]);
        } else {
            if (present)
                readScalingList(r, lists8[i - 6], useDefault);
            if (useDefault)
                std::copy_n(i == 6 ? kDefault8x8Intra : kDefault8x8Inter, 64, lists8[i - 6]);
        }
    }
    // Reads past the end gave zeros, which can pass for real entries, so the lists count only if
    // the reader never ran out.
    if (r.failed())
        return std::nullopt;
    // x264 takes one list for both chroma planes; the cameras' are equal.
    return CameraScalingLists{toRaster(lists4[0], kZigZag4x4), toRaster(lists4[1], kZigZag4x4),
                              toRaster(lists4[3], kZigZag4x4), toRaster(lists4[4], kZigZag4x4),
                              toRaster(lists8[0], kZigZag8x8), toRaster(lists8[1], kZigZag8x8)};
}

// The scaling lists are taken from the canned header itself, so the encoder quantises with the
// same matrices that the decoder will use. A difference between the two would distort the picture
// without any decoding error.
std::string cameraX264Params(int width, int keyInterval) {
    const auto lists = cameraScalingLists(width);
    if (!lists)
        return {};
    // Values are separated by commas, as in 6,13,13, because a colon would start the next setting.
    auto joined = [](const auto& list) {
        std::string s;
        for (uint8_t v : list)
            s += (s.empty() ? "" : ",") + std::to_string(v);
        return s;
    };
    // stitchable: pic_init_qp 26 whatever the rate control; psy=0: psy-rd
    // would move the chroma QP offset away from 0; scenecut=0: key frames only
    // on the interval.
    return "bframes=0:ref=1:keyint=" + std::to_string(keyInterval) +
           ":min-keyint=" + std::to_string(keyInterval) +
           ":scenecut=0:weightp=0:psy=0:stitchable=1:threads=1:sliced-threads=0:slices=1"
           ":cabac=1:8x8dct=1:aud=0:repeat-headers=1" +
           ":cqm4iy=" + joined(lists->intra4Luma) + ":cqm4ic=" + joined(lists->intra4Chroma) +
           ":cqm4py=" + joined(lists->inter4Luma) + ":cqm4pc=" + joined(lists->inter4Chroma) +
           ":cqm8i=" + joined(lists->intra8Luma) + ":cqm8p=" + joined(lists->inter8Luma);
}

// The context must have been allocated for libx264, as the private options set below belong to
// that encoder. Time base and pixel format are left to the caller.
bool configureCameraEncoder(AVCodecContext* c, int width, int keyInterval, std::string& error) {
    if (cameraCodedHeight(width) == 0) {
        error = "camera recordings are 320, 640 or 1280 pixels wide";
        return false;
    }
    if (keyInterval < 1 || keyInterval > kCameraMaxKeyInterval) {
        error = "camera recordings need a key frame at least every 15 pictures";
        return false;
    }
    c->width = width;
    c->height = cameraCodedHeight(width);
    c->gop_size = keyInterval;
    c->keyint_min = keyInterval;
    c->max_b_frames = 0;
    c->refs = 1;
    c->thread_count = 1;
    // No target bit rate: the constant quality set by crf below governs the size.
    c->bit_rate = 0;
    av_opt_set(c->priv_data, "preset", "medium", 0);
    av_opt_set(c->priv_data, "profile", "high", 0);
    av_opt_set(c->priv_data, "level", "4.1", 0);
    av_opt_set(c->priv_data, "crf", "26", 0);
    av_opt_set(c->priv_data, "x264-params", cameraX264Params(width, keyInterval).c_str(), 0);
    return true;
}

// A zero width or key interval means not given. The height is always derived from the width,
// replacing whatever was there. On failure some options may already have been changed, so they
// should not be used further.
bool settleCameraOptions(MuxOptions& o, std::string& error) {
    if (o.codec == VideoCodec::Mpeg4) {
        error = "camera recordings are H.264";
        return false;
    }
    o.codec = VideoCodec::H264Camera;
    if (o.width == 0)
        o.width = 640;
    o.height = cameraCodedHeight(o.width);
    if (o.height == 0) {
        error = "camera recordings are 320, 640 or 1280 pixels wide";
        return false;
    }
    // 25 pictures a second give an interval of 15, 10 give 10.
    if (o.keyInterval == 0)
        o.keyInterval = std::min(o.fps, kCameraMaxKeyInterval);
    if (o.keyInterval > kCameraMaxKeyInterval) {
        error = "camera recordings need a key frame at least every 15 pictures";
        return false;
    }
    return true;
}

std::vector<uint8_t> keepSlicesOnly(std::span<const uint8_t> accessUnit) {
    std::vector<uint8_t> out;
    for (const auto nal : splitNalUnits(accessUnit)) {
        if (nal.empty())
            continue;
        const int type = nal[0] & 0x1f;
        // Types 6 to 9 are SEI, sequence set, picture set and delimiter. Other types pass through
        // unchanged, such as 5 (a slice of an IDR picture) and 1 (a slice of any other).
        if (type == 6 || type == 7 || type == 8 || type == 9)
            continue;
        // The splitter drops the start codes, whether 3 or 4 bytes long, so each kept unit gets a
        // new one of uniform length.
        const uint8_t startCode[] = {0, 0, 0, 1};
        out.insert(out.end(), std::begin(startCode), std::end(startCode));
        out.insert(out.end(), nal.begin(), nal.end());
    }
    return out;
}

} // namespace corvexa::msdmux
