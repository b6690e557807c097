// talvik-wrap: NAL unit splitting and emulation prevention, record lengths,
// size codes, and the program writing a stream the decoder library reads.
#include "tools/talvik-wrap/h264_syntax.h"
#include "tools/talvik-wrap/transcoder.h"

#include "talvik/include/talvik.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

TEST(TalvikWrap, EmulationPreventionBytesAreRemoved) {
    struct Case {
        Bytes escaped;
        Bytes rbsp;
    };
    // A 03 goes when two zeros precede it, and the zero count then starts again. So the second
    // case loses two bytes, the third none because its zeros stand alone, and the fourth keeps the
    // 03 that follows a removed one. A 03 at the very end is removed as well.
    const Case cases[] = {
        {{0x00, 0x00, 0x03, 0x01}, {0x00, 0x00, 0x01}},
        {{0x00, 0x00, 0x03, 0x00, 0x00, 0x03}, {0x00, 0x00, 0x00, 0x00}},
        {{0x00, 0x03, 0x00, 0x03}, {0x00, 0x03, 0x00, 0x03}},
        {{0x12, 0x00, 0x00, 0x03, 0x03}, {0x12, 0x00, 0x00, 0x03}},
        {{0x00, 0x00, 0x03}, {0x00, 0x00}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(talvik_wrap::unescapeRbsp(c.escaped.data(), c.escaped.size()), c.rbsp);
}

TEST(TalvikWrap, StreamSplitsAtStartCodes) {
    // Mixes four-byte and three-byte start codes, an escaped 03 inside the first unit and a zero
    // after the last.
    const Bytes stream = {0x00, 0x00, 0x00, 0x01, 0x67, 0x42, 0x00, 0x00, 0x03, 0x01, 0x00, 0x00,
                          0x01, 0x68, 0xCE, 0x00, 0x00, 0x00, 0x01, 0x65, 0x88, 0x80, 0x00};
    const auto units = talvik_wrap::splitAnnexB(stream);
    ASSERT_EQ(units.size(), 3u);
    // 0x67 is 0 11 00111 in bits: refIdc 3, type 7.
    EXPECT_EQ(units[0].type, 7);
    EXPECT_EQ(units[0].refIdc, 3);
    // The header byte is not part of rbsp, and 00 00 03 01 has become 00 00 01.
    EXPECT_EQ(units[0].rbsp, (Bytes{0x42, 0x00, 0x00, 0x01}));
    EXPECT_EQ(units[1].type, 8);
    // The first zero of the following four-byte start code must not be counted as payload.
    EXPECT_EQ(units[1].rbsp, (Bytes{0xCE}));
    EXPECT_EQ(units[2].type, 5);
    // The zero after 0x80 is padding and is dropped.
    EXPECT_EQ(units[2].rbsp, (Bytes{0x88, 0x80}));
}

TEST(TalvikWrap, RecordLengthFieldGrowsWithThePayload) {
    struct Case {
        size_t length;
        uint8_t header;
        size_t recordSize;
    };
    // Lengths on both sides of the points where the field needs another byte. A record is one
    // header byte, the field and the payload: 256 gives 1 + 2 + 256 = 259. An empty payload still
    // has a one-byte field.
    const Case cases[] = {{0, 0x11, 2},
                          {255, 0x11, 257},
                          {256, 0x21, 259},
                          {65535, 0x21, 65538},
                          {65536, 0x31, 65540}};
    for (const Case& c : cases) {
        const Bytes record = talvik_wrap::makeRecord(1, Bytes(c.length, 0x5A));
        EXPECT_EQ(record[0], c.header) << c.length;
        EXPECT_EQ(record.size(), c.recordSize) << c.length;
        size_t declared = 0;
        // The field is little-endian: 256 is stored as 00 01.
        for (int i = 0; i < (record[0] >> 4); i++)
            declared |= size_t{record[1 + i]} << (8 * i);
        EXPECT_EQ(declared, c.length);
    }
}

TEST(TalvikWrap, SizeCodes) {
    struct Case {
        int width, height, code;
    };
    const Case cases[] = {{720, 576, 0x00}, {704, 480, 0x09}, {640, 240, 0x13}, {352, 288, 0x1A},
                          {176, 144, 0x2C}, {160, 128, 0x35}, {320, 240, -1},   {176, 120, -1}};
    // -1 stands for a size without a code, since 0 is a real code, that of 720x576.
    for (const Case& c : cases)
        EXPECT_EQ(talvik_wrap::sizeCodeFor(c.width, c.height), c.code)
            << c.width << "x" << c.height;
}

std::string outputPath(const char* name) {
    return std::string(CORVEXA_BINARY_DIR) + "/" + name;
}

// The shell splits the string, so one argument can carry several options. Gives -1 when the
// command did not exit normally.
int run(const std::string& arguments) {
    const std::string command =
        std::string(TALVIK_WRAP_PATH) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// The program's stream decodes picture by picture; the original stream it
// writes beside it holds the same number of pictures for libavcodec.
TEST(TalvikWrap, ProgramWritesADecodableStream) {
    const std::string stream = outputPath("talvik_wrap_test.tlv");
    const std::string original = outputPath("talvik_wrap_test.264");
    ASSERT_EQ(
        run("--size 352x288 --qp 30 --frames 4 --keyint 1 -o " + stream + " --h264 " + original),
        0);
    std::ifstream in(stream, std::ios::binary);
    // The parentheses around the first iterator keep this from being parsed as a function
    // declaration.
    const Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    ASSERT_FALSE(bytes.empty());
    unsigned char sizeCode = 0;
    ASSERT_EQ(telmor_getFrameByte(bytes.data(), static_cast<int>(bytes.size()), &sizeCode), 0);
    // The code that the SizeCodes test expects for 352x288.
    EXPECT_EQ(sizeCode, 0x1A);

    void* decoder = talvik_open();
    size_t pos = 0;
    int pictures = 0;
    // Records lie end to end with no separator, so each one's length field is the way to the next.
    while (pos < bytes.size()) {
        const int lengthBytes = bytes[pos] >> 4;
        size_t length = 0;
        for (int i = 0; i < lengthBytes; i++)
            length |= size_t{bytes[pos + 1 + i]} << (8 * i);
        // A record starting 21 00 01 has a two-byte field saying 256, so it takes 259 bytes.
        const size_t recordSize = 1 + lengthBytes + length;
        int width = 0, height = 0, stride = 0;
        unsigned char *y, *u, *v;
        EXPECT_EQ(telmor_decodePic(decoder, bytes.data() + pos, static_cast<int>(recordSize),
                                   nullptr, 0, &width, &height, 0, &y, &u, &v, &stride),
                  0);
        EXPECT_EQ(width, 352);
        pictures++;
        pos += recordSize;
    }
    talvik_close(decoder);
    EXPECT_EQ(pictures, 4);

    std::ifstream h264(original, std::ios::binary);
    const Bytes annexB((std::istreambuf_iterator<char>(h264)), std::istreambuf_iterator<char>());
    int slices = 0;
    // Each slice counts as one picture; parameter sets are passed over.
    for (const auto& unit : talvik_wrap::splitAnnexB(annexB))
        slices += unit.type == 5 || unit.type == 1;
    EXPECT_EQ(slices, 4);
}

// Three refusals: a width that is not a multiple of 16, a QP above H.264's limit of 51 for 8-bit
// video, and no output file. Asking for exactly 2 also catches a program that could not be
// started, for which the shell returns 127.
TEST(TalvikWrap, ProgramRefusesWhatTheStreamCannotCarry) {
    EXPECT_EQ(run("--size 350x288 -o " + outputPath("refused.tlv")), 2);
    EXPECT_EQ(run("--size 176x144 --qp 52 -o " + outputPath("refused.tlv")), 2);
    EXPECT_EQ(run("--size 176x144"), 2);
}

} // namespace
