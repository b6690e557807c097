// Recordings of the camera record stream (video tag "H264") that msdmux
// --talvik writes, played by corvexa-cli through libtalvik: every picture
// equals libtalvik's own decode of the same payloads, and libavcodec's decode
// of the transcoder's original H.264 stream wherever the stream format
// promises equality; seeks land on key pictures; a damaged record is skipped
// and playback recovers at the next key picture.
#include "talvik/src/decoder_context.h"

#include "player/engine/recording_format.h"
#include "talvik/include/talvik.h"
#include "tests/talvik/reference_decoder.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>

extern "C" {
#include <libavutil/md5.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;

// One video frame record as the chains give them.
struct Frame {
    // Position of the record in the file. Play events report the same number, so it ties a played
    // frame to its entry here, and adding kVideoFrameHeaderSize gives the first payload byte.
    int64_t offset;
    uint8_t type;
    std::vector<uint8_t> payload;
};

// Follows the chain of seconds and, inside each one, the chain of its video frames. A record that
// cannot be read ends the chain it belongs to: a bad second ends the walk, a bad frame ends just
// that second's frames and the walk goes on with the next second. Payloads are copied, so the
// result does not depend on the file buffer.
std::vector<Frame> videoFrames(const std::vector<uint8_t>& file) {
    const RecordingView view{file.data(), file.size()};
    std::vector<Frame> frames;
    for (int64_t s = readRecordingHeader(view)->firstSecond; isLink(s);) {
        const auto second = readSecondRecord(view, s);
        if (!second || second->magic != kRecordMagic)
            break;
        for (int64_t f = second->firstVideo; isLink(f);) {
            const auto frame = readVideoFrameRecord(view, f);
            if (!frame || !frame->payload)
                break;
            frames.push_back(
                {f, frame->frameType,
                 std::vector<uint8_t>(frame->payload, frame->payload + frame->length)});
            f = frame->nextVideo;
        }
        s = second->nextSecond;
    }
    return frames;
}

// The md5 of the first planeCount planes' rows, as corvexa-cli frames --md5 has it.
std::string planesMd5(int width, int height, const uint8_t* const planes[3], const int strides[3],
                      int planeCount = 3) {
    AVMD5* md5 = av_md5_alloc();
    av_md5_init(md5);
    for (int p = 0; p < planeCount; ++p) {
        // Planes 1 and 2 are chroma at half size both ways: 352x288 luma has 176x144 chroma.
        const int w = p ? width / 2 : width, h = p ? height / 2 : height;
        // Hashing row by row leaves the padding between width and stride out of the digest, so two
        // decoders with different strides give the same md5 for the same picture.
        for (int row = 0; row < h; ++row)
            av_md5_update(md5, planes[p] + static_cast<ptrdiff_t>(row) * strides[p],
                          static_cast<size_t>(w));
    }
    uint8_t digest[16];
    av_md5_final(md5, digest);
    av_free(md5);
    // 32 digits and a terminator. Each snprintf writes two digits and a zero, and the next one
    // overwrites that zero.
    char hex[33];
    for (int i = 0; i < 16; ++i)
        std::snprintf(hex + 2 * i, 3, "%02x", digest[i]);
    return hex;
}

// What libtalvik itself makes of one payload, and whether libavcodec's decode
// of the original picture must equal it (as the long-run conformance test
// decides): luma while every vector since the key picture is whole-sample,
// within 15 samples and inside the picture; chroma too while every such
// vector is an even number of luma samples.
struct OwnPicture {
    // Stays false when the decoder reports an error or hands out no luma plane; the other members
    // then keep their defaults.
    bool decoded = false;
    std::string line;    // "W H md5"
    std::string lumaMd5; // of the Y rows alone
    bool lumaExact = false;
    // Implies lumaExact, because a vector that rules out luma rules out chroma as well.
    bool chromaExact = false;
};

// What the vectors of one picture allow by themselves, before the state carried over from earlier
// pictures is taken into account.
struct VectorFacts {
    bool luma = true;
    bool chroma = true;
};

// Reads the macroblock records the decoder holds for its latest picture, so it has to run before
// the next payload is decoded. A picture without inter macroblocks keeps both facts true.
VectorFacts vectorFacts(const talvik::DecoderContext& d) {
    VectorFacts facts;
    for (int mbY = 0; mbY < d.mbHeight; mbY++) {
        for (int mbX = 0; mbX < d.mbWidth; mbX++) {
            const talvik::MbRecord& r = d.mbRecords[mbY * d.mbStride + mbX];
            if (r.mbKind != talvik::kMbInter)
                continue;
            // Sixteen 4x4 blocks in raster order: block 6 is column 2, row 1, so it starts 8
            // samples right and 4 down.
            for (int b = 0; b < 16; b++) {
                const talvik::MotionVector mv = r.mv[b];
                // Vectors count quarter samples, so this is the left edge of the block the
                // prediction reads. With mbX 2, b 5 and mv.x -12 it is 32 + 4 - 3 = 33.
                const int x = mbX * 16 + (b % 4) * 4 + mv.x / 4;
                const int y = mbY * 16 + (b / 4) * 4 + mv.y / 4;
                // 60 quarter samples are the 15 whole ones allowed. The 4x4 source block must also
                // lie inside the picture, so at width 352 its left edge may be at most 348.
                if (mv.x % 4 || mv.y % 4 || std::abs(mv.x) > 60 || std::abs(mv.y) > 60 || x < 0 ||
                    y < 0 || x > d.picWidth - 4 || y > d.picHeight - 4)
                    facts.luma = facts.chroma = false;
                // One chroma sample spans two luma samples, or 8 quarter samples. A vector of 4 is
                // whole for luma but half a sample for chroma, so luma stays exact and chroma does
                // not.
                if (mv.x % 8 || mv.y % 8)
                    facts.chroma = false;
            }
        }
    }
    return facts;
}

// Decodes the frames in order with one decoder, since P pictures build on earlier ones. The result
// has one entry per frame, failed ones included, so an index means the same picture in both
// vectors.
std::vector<OwnPicture> ownDecode(const std::vector<Frame>& frames, bool deblock) {
    void* decoder = talvik_open();
    telmor_decodeDeblockEnable(decoder, deblock ? 1 : 0);
    std::vector<OwnPicture> pictures;
    // Carried from picture to picture: an error in one picture lives on in those predicted from
    // it.
    bool lumaExact = false, chromaExact = false;
    for (const Frame& f : frames) {
        int width = 0, height = 0, stride = 0;
        unsigned char *y = nullptr, *u = nullptr, *v = nullptr;
        OwnPicture own;
        if (telmor_decodePic(decoder, f.payload.data(), static_cast<int>(f.payload.size()), nullptr,
                             0, &width, &height, TALVIK_OUTPUT_PLANES, &y, &u, &v,
                             &stride) == TALVIK_OK &&
            y) {
            const uint8_t* planes[3] = {y, u, v};
            // The call returns a single stride, for luma; the chroma strides are half of it.
            const int strides[3] = {stride, stride / 2, stride / 2};
            own.decoded = true;
            own.line = std::to_string(width) + ' ' + std::to_string(height) + ' ' +
                       planesMd5(width, height, planes, strides);
            own.lumaMd5 = planesMd5(width, height, planes, strides, 1);
            const VectorFacts facts = vectorFacts(*static_cast<talvik::DecoderContext*>(decoder));
            const bool key = f.type == kKeyFrameType;
            // A key picture starts afresh and a P picture inherits. For a key picture and three P
            // pictures of which the second has a half-sample vector, the flags run true, true,
            // false, false.
            lumaExact = (key || lumaExact) && facts.luma;
            chromaExact = (key || chromaExact) && facts.chroma;
            own.lumaExact = lumaExact;
            own.chromaExact = chromaExact;
        }
        // Pushed on failure too, which keeps the indexes in step with the frames.
        pictures.push_back(own);
    }
    talvik_close(decoder);
    return pictures;
}

// The original stream's access units: NAL units up to and including each slice.
std::vector<std::vector<uint8_t>> accessUnits(const std::vector<uint8_t>& annexB) {
    // Index of the byte after each 00 00 01, which is the NAL header.
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= annexB.size(); ++i)
        if (annexB[i] == 0 && annexB[i + 1] == 0 && annexB[i + 2] == 1)
            starts.push_back(i + 3);
    std::vector<std::vector<uint8_t>> units(1);
    for (size_t k = 0; k < starts.size(); ++k) {
        // Stops before the next three-byte start code. With starts at 4 and 20 the unit is bytes 4
        // to 16. The extra zero of a four-byte start code stays behind as a trailing zero, which
        // Annex B permits.
        const size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : annexB.size();
        units.back().insert(units.back().end(), {0, 0, 1});
        units.back().insert(units.back().end(), annexB.begin() + static_cast<ptrdiff_t>(starts[k]),
                            annexB.begin() + static_cast<ptrdiff_t>(end));
        // The low five bits are the NAL unit type; 1 and 5 are slices of non-IDR and IDR pictures.
        // Each slice closes a unit, so this relies on one slice per picture, and parameter sets
        // land in front of the slice that follows them.
        const int type = annexB[starts[k]] & 0x1f;
        if (type == 1 || type == 5)
            units.emplace_back();
    }
    // Drops the unit opened after the last slice, which is empty or holds NAL units with no slice
    // behind them. Input without a start code gives no units.
    units.pop_back();
    return units;
}

// Builds the text expected from corvexa-cli frames --md5; pictures that did not decode leave no
// line.
std::string joinLines(const std::vector<OwnPicture>& pictures) {
    std::string lines;
    for (const OwnPicture& p : pictures)
        if (p.decoded)
            lines += p.line + '\n';
    return lines;
}

// A failing msdmux is recorded as a test failure but does not stop the test here, so the path
// comes back either way. The file lives as long as dir.
std::string makeTalvikRecording(const ScratchDir& dir, const std::string& name,
                                const std::vector<std::string>& extra) {
    const std::string path = dir.file(name);
    std::vector<std::string> args = {"--synthetic", "--talvik", "-o", path, "--quiet"};
    args.insert(args.end(), extra.begin(), extra.end());
    EXPECT_EQ(runProgram(MSDMUX_PATH, args).status, 0) << name;
    return path;
}

// The frame events of play --events --md5: offset, type and md5 (empty
// without a picture).
struct PlayedFrame {
    int64_t offset;
    int type;
    std::string md5;
};

// seekLanded is written just when a seek event appears. The caller's starting value therefore
// shows that there was none, and after several seeks it holds the last landing.
std::vector<PlayedFrame> playedFrames(const std::string& out, int64_t& seekLanded) {
    std::vector<PlayedFrame> frames;
    // The md5 part is optional, so a frame event without a picture still matches and group 4 is
    // then empty.
    const std::regex frame(
        R"re("ev":"frame".*"offset":(\d+),"type":(\d+)(.*"md5":"([0-9a-f]+)")?)re");
    const std::regex seek(R"re("ev":"seek".*"landed":(\d+))re");
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (std::regex_search(line, m, frame))
            frames.push_back({std::stoll(m[1]), std::stoi(m[2]), m[4]});
        else if (std::regex_search(line, m, seek))
            seekLanded = std::stoll(m[1]);
    }
    return frames;
}

struct PictureCase {
    const char* size;
    const char* fps;
    const char* keyint;
    bool deblock;
};

TEST(TalvikRecording, PicturesEqualLibtalvikAndTheOriginalStream) {
    const PictureCase cases[] = {
        {"352x288", "10", "10", false},
        {"176x144", "8", "4", false},
        {"720x576", "5", "5", false},
        {"352x288", "10", "10", true},
    };
    ScratchDir dir("talvik-frames");
    for (const PictureCase& c : cases) {
        // The suffix keeps the two 352x288 cases from writing to the same files.
        const std::string label = std::string(c.size) + (c.deblock ? " deblock" : "");
        const std::string original = dir.file(label + ".264");
        const std::string path = makeTalvikRecording(dir, label + ".msd",
                                                     {"--size", c.size, "--fps", c.fps, "--keyint",
                                                      c.keyint, "--duration", "2", "--audio",
                                                      "none", "--original-h264", original});
        const std::vector<Frame> frames = videoFrames(readFile(path));
        // Two seconds of video: 20 frames at 10 fps, 10 at 5 fps.
        ASSERT_EQ(frames.size(), 2u * std::stoul(c.fps)) << label;
        const std::vector<OwnPicture> own = ownDecode(frames, c.deblock);
        for (const OwnPicture& p : own)
            ASSERT_TRUE(p.decoded) << label;

        std::vector<std::string> args = {"frames", path, "--md5"};
        if (c.deblock)
            args.push_back("--deblock");
        const auto r = runProgram(CORVEXA_CLI_PATH, args);
        EXPECT_EQ(r.status, 0) << label;
        EXPECT_EQ(r.out, joinLines(own)) << label;

        if (c.deblock) {
            // The filter changes pictures: the default output differs.
            EXPECT_NE(runProgram(CORVEXA_CLI_PATH, {"frames", path, "--md5"}).out, r.out);
            // play takes the setting too.
            int64_t noSeek = -1;
            // playedFrames needs somewhere to put a landing, though this run makes no seek.
            const auto play = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time",
                                                            "--events", "--md5", "--deblock"});
            const auto played = playedFrames(play.out, noSeek);
            ASSERT_EQ(played.size(), own.size()) << label;
            // The md5 is what follows the last space of "W H md5".
            for (size_t i = 0; i < own.size(); ++i)
                EXPECT_EQ(played[i].md5, own[i].line.substr(own[i].line.rfind(' ') + 1))
                    << label << " picture " << i;
            // The comparison with libavcodec below is made for the unfiltered cases.
            continue;
        }
        const auto units = accessUnits(readFile(original));
        // One access unit per recorded frame, so index i names the same picture on both sides.
        ASSERT_EQ(units.size(), frames.size()) << label;
        talvik_test::ReferenceDecoder reference;
        int keysCompared = 0, lumaComparedP = 0;
        for (size_t i = 0; i < units.size(); ++i) {
            const AVFrame* picture = reference.decode(units[i]);
            ASSERT_NE(picture, nullptr) << label << " picture " << i;
            const uint8_t* planes[3] = {picture->data[0], picture->data[1], picture->data[2]};
            const int strides[3] = {picture->linesize[0], picture->linesize[1],
                                    picture->linesize[2]};
            const int w = picture->width, h = picture->height;
            // Chroma exactness includes luma, so the whole line, size and three planes, must
            // agree.
            if (own[i].chromaExact) {
                EXPECT_EQ(own[i].line, std::to_string(w) + ' ' + std::to_string(h) + ' ' +
                                           planesMd5(w, h, planes, strides))
                    << label << " picture " << i;
            }
            if (own[i].lumaExact) {
                EXPECT_EQ(own[i].lumaMd5, planesMd5(w, h, planes, strides, 1))
                    << label << " picture " << i;
            }
            const bool key = frames[i].type == kKeyFrameType;
            // The comparisons above are conditional and would pass if no picture qualified. These
            // counts prove that some were really made.
            keysCompared += key && own[i].chromaExact ? 1 : 0;
            lumaComparedP += !key && own[i].lumaExact ? 1 : 0;
        }
        // Every key picture, and P pictures of the gliding squares.
        EXPECT_EQ(keysCompared,
                  std::count_if(frames.begin(), frames.end(),
                                [](const Frame& f) { return f.type == kKeyFrameType; }))
            << label;
        EXPECT_GE(lumaComparedP, 1) << label;
    }
}

TEST(TalvikRecording, PlaysAndSeeksToKeyPictures) {
    ScratchDir dir("talvik-play");
    const std::string path =
        makeTalvikRecording(dir, "r.msd", {"--fps", "10", "--keyint", "10", "--duration", "4"});
    const std::vector<Frame> frames = videoFrames(readFile(path));
    const std::vector<OwnPicture> own = ownDecode(frames, false);
    // Play events name frames by file offset; this turns an offset back into a picture number.
    std::map<int64_t, size_t> indexAt;
    for (size_t i = 0; i < frames.size(); ++i)
        indexAt[frames[i].offset] = i;

    const auto plain = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time"});
    EXPECT_NE(plain.out.find("40 frames shown (40 pictures decoded), 4 seconds entered, "
                             "0 diagnostics, 0 resyncs, finished"),
              std::string::npos)
        << plain.out;

    // Back and forth: a seek past the middle, then to the start.
    const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--events",
                                                 "--md5", "--seek", "60@500", "--seek", "0@2500"});
    ASSERT_EQ(r.status, 0);
    int64_t landed = -1;
    const std::vector<PlayedFrame> played = playedFrames(r.out, landed);
    // The starting -1 fails here if no seek event was printed. What remains is the landing of the
    // last seek, the one to the start.
    ASSERT_GT(landed, 0);
    ASSERT_TRUE(indexAt.count(landed));
    EXPECT_EQ(frames[indexAt[landed]].type, kKeyFrameType);
    int seeks = 0;
    for (size_t k = 0; k < played.size(); ++k) {
        // Checked before the lookup, because operator[] would add a missing offset as picture 0.
        ASSERT_TRUE(indexAt.count(played[k].offset)) << played[k].offset;
        const size_t i = indexAt[played[k].offset];
        // Every frame shows its picture, the one decoding from the start gives.
        EXPECT_EQ(played[k].md5, own[i].line.substr(own[i].line.rfind(' ') + 1)) << "frame " << i;
        // In normal play the picture number rises by one. Going from 4 to 20, or back to 0, is a
        // jump, and it has to arrive at a key picture.
        if (k > 0 && i != indexAt[played[k - 1].offset] + 1) {
            ++seeks;
            EXPECT_EQ(played[k].type, kKeyFrameType) << "frame " << i;
        }
    }
    // One jump for each --seek; a dropped or repeated frame would add another.
    EXPECT_EQ(seeks, 2);
}

TEST(TalvikRecording, RefusedPictureIsSkippedUntilTheNextKeyPicture) {
    ScratchDir dir("talvik-damage");
    const std::string path = makeTalvikRecording(
        dir, "r.msd", {"--fps", "10", "--keyint", "10", "--duration", "3", "--audio", "none"});
    std::vector<uint8_t> file = readFile(path);
    const std::vector<Frame> frames = videoFrames(file);
    const std::vector<OwnPicture> own = ownDecode(frames, false);
    // Damage the record header of a P picture followed by more P pictures:
    // a length-field width of 0, which the library refuses.
    size_t damaged = 0;
    // Takes the first match, with 0 meaning none found, which is why the search starts at 1.
    for (size_t i = 1; i + 2 < frames.size() && !damaged; ++i)
        if (frames[i].type != kKeyFrameType && frames[i + 1].type != kKeyFrameType)
            damaged = i;
    ASSERT_GT(damaged, 0u);
    // The first payload byte holds the width of the length field in its high four bits. Only the
    // copy written below is damaged; own was decoded from the intact frames.
    file[static_cast<size_t>(frames[damaged].offset) + kVideoFrameHeaderSize] = 0x01;
    const std::string broken = dir.file("broken.msd");
    // The temporary stream closes at the end of the statement, so the file is complete before the
    // program opens it.
    std::ofstream(broken, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));

    std::string expected;
    bool waiting = false;
    size_t recoveredAt = 0;
    // Output stops at the damaged picture and resumes with the next key picture. With damage at 1
    // and a key picture at 10, pictures 1 to 9 are missing and 21 of 30 lines remain.
    for (size_t i = 0; i < frames.size(); ++i) {
        if (i == damaged)
            waiting = true;
        if (waiting && frames[i].type == kKeyFrameType) {
            waiting = false;
            recoveredAt = i;
        }
        if (!waiting)
            expected += own[i].line + '\n';
    }
    // Ensures a key picture followed the damage; otherwise the unsigned subtraction below would
    // wrap.
    ASSERT_GT(recoveredAt, damaged);
    const auto r = runProgram(CORVEXA_CLI_PATH, {"frames", broken, "--md5"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, expected);

    // The walk itself goes on: every frame keeps its slot.
    const auto play = runProgram(CORVEXA_CLI_PATH, {"play", broken, "--virtual-time"});
    // Frames shown stay at 30 while the pictures from the damage up to the recovery are missing:
    // 30 - (10 - 1) = 21.
    const std::string shown =
        "30 frames shown (" + std::to_string(30 - (recoveredAt - damaged)) + " pictures decoded)";
    EXPECT_NE(play.out.find(shown), std::string::npos) << play.out;
}

} // namespace
} // namespace corvexa
