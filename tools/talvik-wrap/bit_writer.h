// Most-significant-bit-first bit string writer with the H.264 Exp-Golomb codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace talvik_wrap {

class BitWriter {
public:
    // Appends the low n bits of value (n 0-32), most significant first.
    void putBits(uint32_t value, int n);
    void putBit(bool bit) { putBits(bit ? 1 : 0, 1); }
    void putUe(uint32_t value);
    void putSe(int32_t value);
    // Appends n zero bits.
    void putZeros(int n);
    // Appends the '0' and '1' characters of text; others (spaces) are ignored.
    void putBitString(const char* text);

    size_t bitCount() const { return m_bitCount; }
    // The bytes written so far; a partial last byte is padded with zero bits.
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_bitCount = 0;
};

} // namespace talvik_wrap
