// G.711 u-law <-> 16-bit linear PCM block converters.
//
// A u-law byte is stored inverted: after a bitwise NOT, bit 7 is the sign
// (set: negative), bits 6-4 the segment and bits 3-0 the mantissa. Linear
// samples are G.711's 14-bit values times 4.
#include "talvik/include/talvik.h"

#include <cstdint>

namespace {

constexpr int kUlawBias = 132; // 33 in 14-bit units, times 4

// Offsets that turn 2^(e+1) * b into the segment's 14-bit magnitude, where b is
// the 7-bit magnitude code (16 * e + mantissa): (2m + 33) * 2^e - 33.
constexpr int kSegmentOffset[8] = {0, 31, 157, 537, 1553, 4097, 10209, 24481};

// Upper magnitude bound of each compression segment.
constexpr int kSegmentEnd[8] = {0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF, 0x3FFF, 0x7FFF};

inline short expandByFormula(unsigned char u) {
    const unsigned v = static_cast<unsigned char>(~u);
    const int segment = (v >> 4) & 7;
    const int mantissa = v & 15;
    const int t = (8 * mantissa + kUlawBias) << segment;
    return static_cast<short>((v & 0x80) ? kUlawBias - t : t - kUlawBias);
}

inline short expandBySegment(unsigned char u) {
    const int b = 127 - (u & 127);
    const int segment = b >> 4;
    const int magnitude = segment == 0 ? 2 * b : (b << (segment + 1)) - kSegmentOffset[segment];
    // Sign bit of the inverted byte set means negative, so a clear bit 7 in u.
    return static_cast<short>((u & 0x80) ? magnitude * 4 : -magnitude * 4);
}

inline unsigned char compress(short sample) {
    const int x = sample; // widened so that 132 - (-32768) does not overflow
    int magnitude;
    int mask;
    if (x < 0) {
        magnitude = kUlawBias - x;
        mask = 0x7F;
    } else {
        magnitude = x + kUlawBias;
        mask = 0xFF;
    }
    for (int segment = 0; segment < 8; ++segment) {
        if (magnitude <= kSegmentEnd[segment]) {
            const int code = (segment << 4) | ((magnitude >> (segment + 3)) & 0x0F);
            return static_cast<unsigned char>(code ^ mask);
        }
    }
    return static_cast<unsigned char>(0x7F ^ mask);
}

} // namespace

extern "C" {

TALVIK_API void AUDIO_g711Decode(const unsigned char* in, short* out, int count) {
    // Only the low 16 bits of the count take part: one call converts at most 65,535 samples.
    const unsigned n = static_cast<unsigned>(count) & 0xFFFFu;
    for (unsigned i = 0; i < n; ++i)
        out[i] = expandBySegment(in[i]);
}

TALVIK_API void ulaw2linear_blk(const unsigned char* in, short* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = expandByFormula(in[i]);
}

TALVIK_API void linear2ulaw_blk(const short* in, unsigned char* out, int count) {
    for (int i = 0; i < count; ++i)
        out[i] = compress(in[i]);
}

} // extern "C"
