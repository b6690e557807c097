/*
 * Builds a byte vector bit by bit; the Exp-Golomb writers reduce their values to calls of putBits,
 * which alone touches the bytes.
 */
#include "tools/talvik-wrap/bit_writer.h"

namespace talvik_wrap {

void BitWriter::putBits(uint32_t value, int n) {
    for (int i = n - 1; i >= 0; i--) {
        // A new zero byte is added only when a bit needs it, so only ones must be set.
        if (m_bitCount % 8 == 0)
            m_bytes.push_back(0);
        if ((value >> i) & 1)
            m_bytes.back() |= static_cast<uint8_t>(0x80 >> (m_bitCount % 8));
        m_bitCount++;
    }
}

void BitWriter::putZeros(int n) {
    for (int i = 0; i < n; i++)
        putBits(0, 1);
}

void BitWriter::putBitString(const char* text) {
    for (; *text; text++) {
        if (*text == '0' || *text == '1')
            putBit(*text == '1');
    }
}

void BitWriter::putUe(uint32_t value) {
    // value + 1 written with as many leading zeros as it has bits after the first.
    const uint64_t codeValue = uint64_t{value} + 1;
    // For value 4, codeValue is 5 (binary 101) and bits is 2, giving 00101.
    int bits = 0;
    while ((codeValue >> bits) > 1)
        bits++;
    putZeros(bits);
    putBits(1, 1);
    if (bits > 0)
        putBits(static_cast<uint32_t>(codeValue & ((uint64_t{1} << bits) - 1)), bits);
}

void BitWriter::putSe(int32_t value) {
    // Maps 0, 1, -1, 2 to 0, 1, 2, 3.
    const uint32_t k = value > 0 ? 2 * static_cast<uint32_t>(value) - 1
                                 : 2 * static_cast<uint32_t>(-static_cast<int64_t>(value));
    putUe(k);
}

} // namespace talvik_wrap
