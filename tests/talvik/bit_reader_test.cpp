// The bit reader: fixed-width and Exp-Golomb reads, word refills, the bound
// at the end of the bit string, and error unwinding.
#include "talvik/src/bit_reader.h"
#include "talvik/src/decoder_context.h"

#include "talvik/include/talvik.h"
#include "tools/talvik-wrap/bit_writer.h"

#include <gtest/gtest.h>

#include <sys/mman.h>
#include <unistd.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace talvik {
namespace {

// Spaces in text only group the codes for the eye; the expected values in the signed test hold
// only if they add no bits.
std::vector<uint8_t> bitsFrom(const std::string& text) {
    talvik_wrap::BitWriter writer;
    writer.putBitString(text.c_str());
    return writer.bytes();
}

// Owns one open context for the length of a test. The reader belongs to that context, so it must
// not be used after the Decoder is gone, and copying a Decoder would close the same context twice.
struct Decoder {
    DecoderContext* d = static_cast<DecoderContext*>(talvik_open());
    ~Decoder() { talvik_close(d); }
    BitReader* reader() { return d->bitReader; }
};

// Runs body under an installed handler; returns the raised code, or 0.
template <typename Body> int raisedBy(DecoderContext* d, Body body) {
    try {
        // The scope lives inside the try block, so its destructor has already run when the catch
        // body returns the code. Callers can therefore check errorHandler straight afterwards.
        ErrorScope scope(d);
        body();
    } catch (const DecodeError& e) {
        return e.code;
    }
    return 0;
}

TEST(BitReader, ExpGolombCodes) {
    struct Case {
        const char* bits;
        uint32_t ue;
    };
    // A code is n zeros, a one and n suffix bits, worth 2^n - 1 + suffix. For 000011111, n is 4
    // and the suffix 15, giving 15 + 15 = 30. The last case has 31 zeros and a suffix of 31 ones,
    // 63 bits in all.
    const Case cases[] = {{"1", 0},
                          {"010", 1},
                          {"011", 2},
                          {"00100", 3},
                          {"0001000", 7},
                          {"000011111", 30},
                          {"00000000000000001"
                           "0000000000000001",
                           65536},
                          {"00000000000000000000000000000001"
                           "1111111111111111111111111111111",
                           0xFFFFFFFEu}};
    Decoder decoder;
    for (const Case& c : cases) {
        const std::vector<uint8_t> data = bitsFrom(c.bits);
        // One decoder serves all cases, so this call must also reset the position: the count
        // checked below covers the current code alone.
        initReader(decoder.reader(), data.data(), static_cast<int32_t>(data.size()));
        EXPECT_EQ(readUe(decoder.reader()), c.ue) << c.bits;
        EXPECT_EQ(bitsConsumed(decoder.reader()), std::strlen(c.bits)) << c.bits;
    }
}

TEST(BitReader, SignedExpGolomb) {
    const std::vector<uint8_t> data = bitsFrom("010 011 00100 00101 1");
    Decoder decoder;
    initReader(decoder.reader(), data.data(), static_cast<int32_t>(data.size()));
    // The unsigned values 1, 2, 3, 4, 0 map to alternating signs: odd k gives (k + 1) / 2, even k
    // gives -k / 2.
    const int32_t expected[] = {1, -1, 2, -2, 0};
    for (int32_t e : expected)
        EXPECT_EQ(readSe(decoder.reader()), e);
}

TEST(BitReader, WideReadsJoinTwoWords) {
    const uint8_t data[12] = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC,
                              0xDE, 0xF0, 0x0F, 0xED, 0xCB, 0xA9};
    Decoder decoder;
    BitReader* r = decoder.reader();
    initReader(r, data, sizeof data);
    EXPECT_EQ(peekBits(r, 32), 0x12345678u);
    skipBits(r, 8);
    // Starting at bit 8, these 32 bits take three bytes from the first word and 0x9A from the
    // second.
    EXPECT_EQ(peekBits(r, 32), 0x3456789Au);
    EXPECT_EQ(readBits(r, 24), 0x345678u);
    EXPECT_EQ(readBits(r, 32), 0x9ABCDEF0u);
    EXPECT_EQ(readBits(r, 4), 0x0u);
    // 8 + 24 + 32 + 4 + 28 is 96 bits, so this read ends exactly at the last of the 12 bytes.
    EXPECT_EQ(readBits(r, 28), 0xFEDCBA9u);
}

// Reads of every width from 1 to 32 bits at every alignment, through the
// cache refills and the byte-wise tail, agree with the bits taken one by one
// from the bytes; past the end only zero bits follow.
TEST(BitReader, MixedWidthsMatchTheBitString) {
    // The fixed seed repeats the same bytes and widths on each run, so a failure can be
    // reproduced.
    std::mt19937 random(9);
    for (int length : {0, 1, 7, 8, 9, 15, 64, 203}) {
        std::vector<uint8_t> data(static_cast<size_t>(length));
        for (uint8_t& byte : data)
            byte = static_cast<uint8_t>(random());
        // Bits count from the top of each byte: position 10 is byte 1 shifted right by 5.
        const auto bitAt = [&](uint64_t pos) -> uint32_t {
            return pos < data.size() * 8 ? (data[pos / 8] >> (7 - pos % 8)) & 1 : 0;
        };
        Decoder decoder;
        BitReader* r = decoder.reader();
        initReader(r, data.data(), length);
        uint64_t pos = 0;
        while (pos < uint64_t(length) * 8 + 100) {
            const int width = 1 + static_cast<int>(random() % 32);
            uint32_t expected = 0;
            for (int i = 0; i < width; i++)
                expected = (expected << 1) | bitAt(pos + i);
            // Peeking first and then reading the same width shows that a peek leaves the position
            // alone.
            ASSERT_EQ(peekBits(r, width), expected) << length << " " << pos;
            ASSERT_EQ(readBits(r, width), expected) << length << " " << pos;
            pos += width;
            ASSERT_EQ(bitsConsumed(r), pos) << length;
        }
    }
}

// The bit string ends right before an inaccessible page: reading far past its
// end yields zero bits and never touches the page.
TEST(BitReader, NeverReadsPastTheEnd) {
    const long page = sysconf(_SC_PAGESIZE);
    auto* mapping = static_cast<uint8_t*>(
        mmap(nullptr, 2 * page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    ASSERT_NE(mapping, MAP_FAILED);
    ASSERT_EQ(mprotect(mapping + page, page, PROT_NONE), 0);
    for (int length : {0, 1, 3, 5, 9}) {
        // The last byte touches the protected page. With length 0 the pointer is already inside
        // it, so even a one-byte load would fault.
        uint8_t* data = mapping + page - length;
        std::memset(data, 0xFF, length);
        Decoder decoder;
        BitReader* r = decoder.reader();
        initReader(r, data, length);
        for (int i = 0; i < length; i++)
            EXPECT_EQ(readBits(r, 8), 0xFFu) << length;
        for (int i = 0; i < 20; i++)
            EXPECT_EQ(readBits(r, 32), 0u) << length;
        EXPECT_GT(bitsConsumed(r), uint64_t(length) * 8);
    }
    munmap(mapping, 2 * page);
}

TEST(BitReader, OverlongExpGolombRaisesAndUnlinksTheHandler) {
    // All 64 bits are zero and so is whatever follows the end, so the prefix never meets its
    // closing one.
    const std::vector<uint8_t> data(8, 0);
    Decoder decoder;
    initReader(decoder.reader(), data.data(), static_cast<int32_t>(data.size()));
    EXPECT_EQ(raisedBy(decoder.d, [&] { readUe(decoder.reader()); }), kErrorExpGolomb);
    EXPECT_EQ(decoder.d->errorHandler, nullptr);
}

TEST(BitReader, NestedHandlersUnwindToTheInnermost) {
    Decoder decoder;
    // Declared after decoder, so it is destroyed first, while the context is still open.
    ErrorScope outer(decoder.d);
    ErrorHandler* outerHandler = decoder.d->errorHandler;
    EXPECT_EQ(raisedBy(decoder.d, [&] { raiseError(decoder.d, 4105); }), 4105);
    // The inner scope must put back the handler it found, not clear it to null.
    EXPECT_EQ(decoder.d->errorHandler, outerHandler);
}

} // namespace
} // namespace talvik
