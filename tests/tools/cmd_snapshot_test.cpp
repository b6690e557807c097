// corvexa-cli snapshot and play --speed over recordings made by msdmux: the
// picture after going to a time and stepping is libavcodec's decode of the
// same frame, and the recorded timeline runs at the chosen speed.
#include "tests/player/engine/video_test_streams.h"
#include "tests/tools/recording_payloads.h"
#include "tests/tools/tool_runner.h"

#include <gtest/gtest.h>
#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

namespace corvexa {
namespace {

using testing_tools::readFile;
using testing_tools::runProgram;
using testing_tools::ScratchDir;

TEST(CliSnapshot, PicturesAfterGoingToATimeAndSteppingAreLibavcodecs) {
    ScratchDir dir("snapshot");
    const std::string path = dir.file("r.msd");
    // 10 frames a second (at 0, 100, ... ms), key frames 7 apart.
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "160x96", "--fps", "10", "--keyint",
                                       "7", "--duration", "8", "-o", path, "--quiet"})
                  .status,
              0);
    // Decodes every payload from the first frame on, so the index into reference is the frame
    // number: 8 s at 10 a second gives 80 pictures, 0 to 79.
    const auto reference =
        testing::referenceDecode(AV_CODEC_ID_H264, testing_tools::videoPayloads(readFile(path)));
    ASSERT_EQ(reference.size(), 80u);
    // The exact line that snapshot --md5 prints for a frame, newline included.
    const auto line = [&](size_t frame) {
        return std::to_string(reference[frame].width) + " " +
               std::to_string(reference[frame].height) + " " + reference[frame].md5 + "\n";
    };

    struct At {
        const char* time;
        int frame; // the last frame at or before it
    };
    // A time between two frames takes the earlier one: +2.35 lies between frame 23 at 2300 ms and
    // frame 24 at 2400 ms. A time past the end, such as +100, takes the last frame.
    const At times[] = {{"+0", 0}, {"+2.35", 23}, {"+5", 50}, {"+7.95", 79}, {"+100", 79}};
    for (const At& at : times) {
        // Only frame 23 is tried with all 61 steps, which reach from before the start up to frame
        // 53 and so land at every distance from a key frame. The other times take every seventh
        // step, -30, -23, ... 26, to keep the number of program runs down.
        for (int step = -30; step <= 30; step += at.frame == 23 ? 1 : 7) {
            const auto r = runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", at.time,
                                                         "--step", std::to_string(step), "--md5"});
            // Stepping stops at either end instead of failing: from frame 0 a step of -30 stays at
            // 0, and from 79 a step of 5 stays at 79.
            const int expected = std::clamp(at.frame + step, 0, 79);
            EXPECT_EQ(r.status, 0) << at.time << " step " << step;
            EXPECT_EQ(r.out, line(static_cast<size_t>(expected))) << at.time << " step " << step;
        }
    }
    // Before the recording: its first frame; UTC and local forms of the same time.
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "2023-12-31T23:00:00Z", "--md5"})
            .out,
        line(0));
    // 3.050 s after the recording's start falls between frame 30 at 3000 ms and frame 31 at 3100
    // ms.
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH,
                         {"snapshot", path, "--at", "2024-01-01T00:00:03.050Z", "--md5"})
                  .out,
              line(30));
    // With neither --md5 nor -o, only the picture's size is printed.
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1"}).out, "160 96\n");
}

// A PNG read back with libspng, and a JPEG with TurboJPEG, as RGB rows.
std::vector<uint8_t> readPng(const std::string& path, int& width, int& height) {
    const auto bytes = readFile(path);
    spng_ctx* context = spng_ctx_new(0);
    // libspng reads from this buffer during the calls below without taking a copy, so bytes must
    // outlive the context.
    spng_set_png_buffer(context, bytes.data(), bytes.size());
    // Zeroed so that an unreadable header gives a width and height of 0. A failure at any stage
    // returns an empty vector, which the caller's size check catches.
    spng_ihdr header{};
    size_t size = 0;
    std::vector<uint8_t> rgb;
    if (spng_get_ihdr(context, &header) == 0 &&
        spng_decoded_image_size(context, SPNG_FMT_RGB8, &size) == 0) {
        rgb.resize(size);
        if (spng_decode_image(context, rgb.data(), size, SPNG_FMT_RGB8, 0) != 0)
            rgb.clear();
    }
    spng_ctx_free(context);
    width = int(header.width);
    height = int(header.height);
    return rgb;
}

std::vector<uint8_t> readJpeg(const std::string& path, int& width, int& height) {
    auto bytes = readFile(path);
    tjhandle handle = tjInitDecompress();
    int subsampling = 0, colourspace = 0;
    std::vector<uint8_t> rgb;
    if (tjDecompressHeader3(handle, bytes.data(), bytes.size(), &width, &height, &subsampling,
                            &colourspace) == 0) {
        // Three bytes a pixel with no padding between rows; the pitch of 0 passed below asks
        // TurboJPEG for the same tight layout, so the samples line up with readPng's.
        rgb.resize(size_t(width) * size_t(height) * 3);
        if (tjDecompress2(handle, bytes.data(), bytes.size(), rgb.data(), width, 0, height,
                          TJPF_RGB, 0) != 0)
            rgb.clear();
    }
    tjDestroy(handle);
    return rgb;
}

// Peak signal-to-noise ratio in decibels over all samples; higher means closer. A difference of 8
// in every sample gives 10 * log10(65025 / 64), about 30.1, which is roughly the limit the test
// uses. The loop is bounded by a, so b must be at least as long.
double psnr(const std::vector<uint8_t>& a, const std::vector<uint8_t>& b) {
    double squares = 0;
    for (size_t i = 0; i < a.size(); ++i)
        squares += (double(a[i]) - b[i]) * (double(a[i]) - b[i]);
    // The floor on squares keeps identical pictures from dividing by zero; they get a very large
    // finite value instead.
    return 10 * std::log10(255.0 * 255.0 * double(a.size()) / std::max(squares, 1e-9));
}

TEST(CliSnapshot, WritesThePictureAsPngOrJpeg) {
    ScratchDir dir("snapshot");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "320x240", "--fps", "10",
                                       "--duration", "2", "-o", path, "--quiet"})
                  .status,
              0);
    // The format follows the file name's extension, and the capital letters in a.JPG check that
    // case does not matter.
    const std::string png = dir.file("a.png"), jpeg = dir.file("a.JPG"), later = dir.file("b.png");
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1", "-o", png}).out,
              "320 240\n");
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1", "-o", jpeg}).status, 0);
    // +1 is frame 10 at 10 frames a second, so five steps on is frame 15.
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1", "--step", "5", "-o", later})
            .status,
        0);
    int w = 0, h = 0, jw = 0, jh = 0, lw = 0, lh = 0;
    const auto lossless = readPng(png, w, h);
    const auto lossy = readJpeg(jpeg, jw, jh);
    const auto other = readPng(later, lw, lh);
    // Stops the test if the PNG could not be decoded, since the comparisons below index by its
    // size.
    ASSERT_EQ(lossless.size(), size_t(320 * 240 * 3));
    EXPECT_EQ(std::make_pair(jw, jh), std::make_pair(320, 240));
    EXPECT_EQ(std::make_pair(lw, lh), std::make_pair(320, 240));
    // The same picture either way, the JPEG at its quality; five frames on, another one.
    EXPECT_GT(psnr(lossless, lossy), 30.0);
    // Shows that the 30 dB limit tells pictures apart: without this, the JPEG check could pass for
    // any frame of the recording.
    EXPECT_LT(psnr(lossless, other), 30.0);
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+1", "-o", dir.file("a.bmp")})
            .status,
        2);
    // An extension that names no supported format is a bad argument, status 2; a path that cannot
    // be written is a failure while running, status 1.
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH,
                         {"snapshot", path, "--at", "+1", "-o", dir.file("missing/a.png")})
                  .status,
              1);
}

TEST(CliSnapshot, RefusesWhatItCannotDo) {
    ScratchDir dir("snapshot");
    const std::string path = dir.file("r.msd");
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--fps", "5", "--duration",
                                       "1", "-o", path, "--quiet"})
                  .status,
              0);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path}).status, 2); // no --at
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "noon"}).status, 2);
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"snapshot", path, "--at", "+0", "--step", "x"}).status,
              2);
    // The arguments are well formed here and the recording cannot be opened, hence 1 and not 2.
    EXPECT_EQ(
        runProgram(CORVEXA_CLI_PATH, {"snapshot", dir.file("missing.msd"), "--at", "+0"}).status,
        1);
}

TEST(CliPlay, SpeedRunsTheRecordedTimelineFasterOrSlower) {
    ScratchDir dir("speed");
    const std::string path = dir.file("r.msd");
    // 20 s at 25 frames a second: 19.96 s from the first frame to the last.
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--duration", "20", "-o",
                                       path, "--quiet"})
                  .status,
              0);
    struct Case {
        const char* speed;
        int expectedMs;
    };
    // The expected span is 19960 ms divided by the speed: 19960 / 4 = 4990 and 19960 / 0.5 =
    // 39920. The fraction and the decimal form must mean the same speed.
    for (const Case c : {Case{"4", 4990}, Case{"1/2", 39920}, Case{"0.5", 39920}}) {
        const auto r = runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--events",
                                                     "--no-decode", "--speed", c.speed});
        ASSERT_EQ(r.status, 0) << c.speed;
        // The first and the last frame events' times.
        const auto firstAt = r.out.find("\"ev\":\"frame\"");
        const auto lastAt = r.out.rfind("\"ev\":\"frame\"");
        ASSERT_NE(firstAt, std::string::npos);
        // From an event's "ev" key, looks back to the opening of the same line and skips the five
        // characters before the number; stoi stops at the comma that follows it.
        const auto timeOf = [&](size_t at) {
            const size_t start = r.out.rfind("{\"t\":", at) + 5;
            return std::stoi(r.out.substr(start));
        };
        // Each end may be off by a 10 ms tick of the clock, so 20 ms in all.
        EXPECT_NEAR(timeOf(lastAt) - timeOf(firstAt), c.expectedMs, 20) << c.speed;
    }
    // 3 is a number but not one of the speeds on offer, so it is refused like any other bad
    // argument.
    EXPECT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", path, "--speed", "3"}).status, 2);
}

// The sound the device would have played, as 16-bit samples.
std::vector<int16_t> wavSamples(const std::string& path) {
    // Skips a plain 44-byte WAV header without reading it, so a file with further chunks before
    // its data would give wrong samples. Each sample is two bytes, low byte first: 0x18 0xfc is
    // 0xfc18, which is -1000. An odd last byte is dropped.
    const auto bytes = readFile(path);
    std::vector<int16_t> samples;
    for (size_t at = 44; at + 1 < bytes.size(); at += 2)
        samples.push_back(static_cast<int16_t>(bytes[at] | bytes[at + 1] << 8));
    return samples;
}

TEST(CliPlay, SoundAtHalfAndDoubleSpeedKeepsItsPitch) {
    ScratchDir dir("speed");
    const std::string path = dir.file("r.msd");
    // The synthetic tone: 300 Hz in the first second, 100 Hz higher each second after.
    ASSERT_EQ(runProgram(MSDMUX_PATH, {"--synthetic", "--size", "64x48", "--duration", "6", "-o",
                                       path, "--quiet"})
                  .status,
              0);
    struct Case {
        const char* speed;
        double soundSeconds; // about 5.4 s of tone at 1x
    };
    // The length of the sound scales with the speed, 5.4 / 2 = 2.7 s and 5.4 * 2 = 10.8 s, while
    // the pitch measured below must not.
    for (const Case c : {Case{"1", 5.4}, Case{"2", 2.7}, Case{"1/2", 10.8}}) {
        const std::string wav = dir.file("out.wav");
        ASSERT_EQ(runProgram(CORVEXA_CLI_PATH, {"play", path, "--virtual-time", "--speed", c.speed,
                                                "--audio-out", wav})
                      .status,
                  0)
            << c.speed;
        const auto s = wavSamples(wav);
        // Counts the samples clearly above silence. Those near a zero crossing fall under the
        // limit even inside a tone, so the count runs a little short of the tone's length.
        // Starting first at s.size() makes a silent file fail the length check below.
        size_t loud = 0, first = s.size();
        for (size_t i = 0; i < s.size(); ++i) {
            if (std::abs(s[i]) > 1000) {
                ++loud;
                first = std::min(first, i);
            }
        }
        // At 8000 samples a second and 15 percent either way, the ranges are 4.6 to 6.2 s, 2.3 to
        // 3.1 s and 9.2 to 12.4 s. They do not overlap, so playing at the wrong one of these
        // speeds cannot pass.
        EXPECT_NEAR(double(loud) / 8000, c.soundSeconds, c.soundSeconds * 0.15) << c.speed;
        // The first tone's pitch, a tenth of a second into it, over a fifth of a second.
        ASSERT_LT(first + 2400, s.size()) << c.speed;
        int crossings = 0;
        // Compares 1599 neighbouring pairs and counts upward crossings, one for each period: 300
        // Hz gives about 60. One crossing is worth about 5 Hz, so 56 to 63 pass. At double speed
        // the first tone lasts only 0.5 s, and the window ends 0.3 s in, still inside it. Sound
        // merely played faster would measure 600 Hz.
        for (size_t i = first + 801; i < first + 2400; ++i)
            crossings += s[i - 1] < 0 && s[i] >= 0 ? 1 : 0;
        EXPECT_NEAR(crossings * 8000.0 / 1599, 300.0, 20.0) << c.speed;
    }
}

} // namespace
} // namespace corvexa
