// What the vector converters share: the byte shuffles that interleave blue,
// green and red, and the luma offset they fold into the chroma terms.
#pragma once

#include <cstdint>

namespace corvexa {

// pshufb masks that turn, within each 128-bit lane, eight blue and eight green
// bytes (one register) and eight red bytes (another) into 24 interleaved
// bytes: the first 16 and then the last 8. After packing, a lane holds its
// even columns 0, 2, 4, 6 before its odd columns 1, 3, 5, 7.
struct InterleaveMasks {
    alignas(32) uint8_t head[2][32]; // [0]: from blue-green, [1]: from red
    alignas(32) uint8_t tail[2][32];
};

constexpr uint8_t packedSlot(int column) {
    return static_cast<uint8_t>(column % 2 == 0 ? column / 2 : 4 + column / 2);
}

constexpr InterleaveMasks makeInterleaveMasks() {
    InterleaveMasks m{};
    for (int lane = 0; lane < 2; ++lane) {
        for (int i = 0; i < 16; ++i) {
            for (int part = 0; part < 2; ++part) {
                const int k = 16 * part + i; // byte of the lane's 24
                const int column = k / 3, channel = k % 3;
                uint8_t fromBlueGreen = 0x80, fromRed = 0x80;
                if (k < 24) {
                    if (channel == 0)
                        fromBlueGreen = packedSlot(column);
                    else if (channel == 1)
                        fromBlueGreen = static_cast<uint8_t>(8 + packedSlot(column));
                    else
                        fromRed = packedSlot(column);
                }
                auto& target = part == 0 ? m.head : m.tail;
                target[0][16 * lane + i] = fromBlueGreen;
                target[1][16 * lane + i] = fromRed;
            }
        }
    }
    return m;
}

inline constexpr InterleaveMasks kInterleaveMasks = makeInterleaveMasks();

// (Y - 16) * 9535 is Y * 9535 minus this; the chroma terms carry it.
constexpr int32_t kLumaOffsetTerm = 16 * 9535;

} // namespace corvexa
