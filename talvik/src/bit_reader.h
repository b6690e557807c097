// Most-significant-bit-first reader over one picture's bit string.
//
// The reader keeps a 64-bit cache of the next stream bits, first bit in bit
// 63, and tops it up with one unaligned 64-bit load whenever fewer than 32
// bits are left, so every read of up to 32 bits is a shift of the cache.
// Readers in hot loops copy the whole struct into a local variable, which
// keeps the cache in registers instead of in memory behind stores that may
// alias it. It never touches memory outside [start, start + length): near
// the end the cache is topped up byte by byte and completed with zero bits.
// Callers detect a read that ran past the end with bitsConsumed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvik {

struct DecoderContext;

constexpr int kMinCachedBits = 32; // bits every peek may rely on

struct BitReader {
    uint64_t cache;          // the next unread bits, first in bit 63
    int32_t cached;          // valid bits in cache, at least kMinCachedBits
    size_t loadOffset;       // byte offset of the next load from start
    const uint8_t* start;    // first byte of the bit string
    int32_t length;          // bytes in the bit string
    DecoderContext* decoder; // receives raiseError for malformed Exp-Golomb codes
};

void initReader(BitReader* reader, const uint8_t* data, int32_t length);

// The eight bytes at `offset` as a big-endian word when they reach past the
// end of the bit string: the bytes that exist, then zeros. It takes the
// string rather than the reader so that a reader copied into a local
// variable never has its address taken and stays in registers.
uint64_t loadStreamTail(const uint8_t* start, int32_t length, size_t offset);

// Tops the cache up to at least 56 bits. The bits below the valid ones are
// either zero or the stream's own next bits, so OR-ing the loaded word over
// them is harmless; loadOffset advances by the whole bytes that fit.
inline void refillReader(BitReader* reader) {
    uint64_t word;
    if (reader->loadOffset + 8 <= static_cast<size_t>(reader->length)) {
        std::memcpy(&word, reader->start + reader->loadOffset, 8);
        word = __builtin_bswap64(word);
    } else {
        word = loadStreamTail(reader->start, reader->length, reader->loadOffset);
    }
    reader->cache |= word >> reader->cached;
    reader->loadOffset += static_cast<size_t>((63 - reader->cached) >> 3);
    reader->cached |= 56;
}

// The next n bits, 1 <= n <= 32, without consuming them.
inline uint32_t peekBits(const BitReader* reader, int n) {
    return static_cast<uint32_t>(reader->cache >> (64 - n));
}

// Consumes n bits, 0 <= n <= 32.
inline void skipBits(BitReader* reader, int n) {
    reader->cache <<= n;
    reader->cached -= n;
    if (reader->cached < kMinCachedBits)
        refillReader(reader);
}

// Consumes n bits without topping the cache up, leaving fewer than
// kMinCachedBits possibly. For parsers that call refillReader themselves at
// fixed points, once per group of codes whose total length they know: the
// test skipBits makes after every code fails at no predictable point.
// Before the reader is handed on, a refillReader restores the minimum.
inline void dropBits(BitReader* reader, int n) {
    reader->cache <<= n;
    reader->cached -= n;
}

inline uint32_t readBits(BitReader* reader, int n) {
    const uint32_t value = peekBits(reader, n);
    skipBits(reader, n);
    return value;
}

inline uint32_t readBit(BitReader* reader) {
    return readBits(reader, 1);
}

// Hands the state of a local copy of the reader back to the reader it was
// copied from: only the three fields reading changes, each by its own
// store. A whole-struct copy is built on the stack and moved in 16-byte
// loads that cannot take their data from the 8-byte stores just made
// there, a stall on every block's way out.
inline void writeBack(BitReader* reader, const BitReader& local) {
    reader->cache = local.cache;
    reader->cached = local.cached;
    reader->loadOffset = local.loadOffset;
}

// Bits consumed since initReader; more than 8 x length means the reads ran
// past the end of the bit string.
inline uint64_t bitsConsumed(const BitReader* reader) {
    return uint64_t{reader->loadOffset} * 8 - static_cast<uint64_t>(reader->cached);
}

// ue(v) and se(v); a code with more than 31 leading zero bits raises.
uint32_t readUe(BitReader* reader);
int32_t readSe(BitReader* reader);

} // namespace talvik
