// Bit reader refill, Exp-Golomb codes and error unwinding.
#include "talvik/src/bit_reader.h"

#include "talvik/src/decoder_context.h"

#include <bit>
#include <cstring>

namespace talvik {

// Packs eight bytes with the first in the top bits, reading zeros past the end instead of memory.
// The length must not be negative, as the cast would make it huge.
uint64_t loadStreamTail(const uint8_t* start, int32_t length, size_t offset) {
    uint64_t word = 0;
    for (size_t i = 0; i < 8; i++) {
        const uint64_t byte = offset + i < static_cast<size_t>(length) ? start[offset + i] : 0;
        word |= byte << (56 - 8 * i);
    }
    return word;
}

// Leaves the decoder field alone. The refill comes last because it works from the fields set here.
void initReader(BitReader* reader, const uint8_t* data, int32_t length) {
    reader->start = data;
    reader->length = length < 0 ? 0 : length;
    reader->cache = 0;
    reader->cached = 0;
    reader->loadOffset = 0;
    refillReader(reader);
}

// For bits 00101 there are two leading zeros, so the code is five bits long and yields 5 - 1 = 4.
uint32_t readUe(BitReader* reader) {
    const uint32_t window = peekBits(reader, 32);
    if (window == 0)
        raiseError(reader->decoder, kErrorExpGolomb);
    const int leadingZeros = std::countl_zero(window);
    if (leadingZeros < 16) {
        // Whole code (2L + 1 bits) fits in the window.
        const int codeLength = 2 * leadingZeros + 1;
        skipBits(reader, codeLength);
        return (window >> (32 - codeLength)) - 1;
    }
    // From 16 zeros on, the code exceeds the 32-bit window, so the prefix is dropped before the
    // remaining bits are read.
    skipBits(reader, leadingZeros);
    const uint32_t info = readBits(reader, leadingZeros + 1);
    return info - 1;
}

// Odd codes are positive and even ones negative: 1, 2, 3, 4 give 1, -1, 2, -2.
int32_t readSe(BitReader* reader) {
    const uint32_t k = readUe(reader);
    const int32_t magnitude = static_cast<int32_t>((k + 1) >> 1);
    return (k & 1) ? magnitude : -magnitude;
}

// Unlinks the innermost handler before throwing, and never returns.
void raiseError(DecoderContext* decoder, int code) {
    if (decoder && decoder->errorHandler)
        decoder->errorHandler = decoder->errorHandler->previous;
    throw DecodeError{code};
}

} // namespace talvik
