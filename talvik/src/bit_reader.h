// Most-significant-bit-first reader over one picture's bit string.
//
// The reader keeps the current and the next 32-bit stream word, so any read
// of up to 32 bits is a shift of at most two words, and a refill happens only
// when a word boundary is crossed. It never touches memory outside
// [start, start + length): words that reach past the end are completed with
// zero bits. Callers detect a read that ran past the end with bitsConsumed().
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace talvik {

struct DecoderContext;

struct BitReader {
    uint32_t curWord;        // the word the read position lies in, first bit in bit 31
    uint32_t nextWord;       // the word after curWord
    int32_t bitPos;          // bits of curWord consumed, 0-31
    size_t wordOffset;       // byte offset of curWord from start
    const uint8_t* start;    // first byte of the bit string
    int32_t length;          // bytes in the bit string
    DecoderContext* decoder; // receives raiseError for malformed Exp-Golomb codes
};

void initReader(BitReader* reader, const uint8_t* data, int32_t length);

// The word at `offset` when it reaches past the end of the bit string.
uint32_t loadStreamTailWord(const BitReader* reader, size_t offset);

// The four bytes at byte offset `offset` as a big-endian word, zero past the
// end. Inline: every 32 bits read pass through here.
inline uint32_t loadStreamWord(const BitReader* reader, size_t offset) {
    if (offset + 4 <= static_cast<size_t>(reader->length)) {
        uint32_t word;
        std::memcpy(&word, reader->start + offset, 4);
        return __builtin_bswap32(word);
    }
    return loadStreamTailWord(reader, offset);
}

inline uint32_t peekBits(const BitReader* reader, int n) {
    const uint64_t both = (uint64_t{reader->curWord} << 32) | reader->nextWord;
    return static_cast<uint32_t>((both << reader->bitPos) >> (64 - n));
}

inline void skipBits(BitReader* reader, int n) {
    reader->bitPos += n;
    if (reader->bitPos >= 32) {
        reader->curWord = reader->nextWord;
        reader->nextWord = loadStreamWord(reader, reader->wordOffset + 8);
        reader->wordOffset += 4;
        reader->bitPos -= 32;
    }
}

inline uint32_t readBits(BitReader* reader, int n) {
    const uint32_t value = peekBits(reader, n);
    skipBits(reader, n);
    return value;
}

inline uint32_t readBit(BitReader* reader) {
    return readBits(reader, 1);
}

// Bits consumed since initReader; more than 8 x length means the reads ran
// past the end of the bit string.
inline uint64_t bitsConsumed(const BitReader* reader) {
    return uint64_t{reader->wordOffset} * 8 + static_cast<uint64_t>(reader->bitPos);
}

// ue(v) and se(v); a code with more than 31 leading zero bits raises.
uint32_t readUe(BitReader* reader);
int32_t readSe(BitReader* reader);

} // namespace talvik
