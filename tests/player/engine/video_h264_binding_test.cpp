// The process-wide H.264 library binding: reference counting across decoders
// and the final failure when the library cannot be bound.
#include "player/engine/h264_decoder.h"

#include <gtest/gtest.h>

#include <cerrno>

namespace corvexa {
namespace {

class H264Binding : public ::testing::Test {
protected:
    // The loader is process-wide, so a replacement installed by one test would otherwise carry
    // over into the next.
    void TearDown() override { setH264LibraryLoader(nullptr); }
};

TEST_F(H264Binding, CountsEveryOpenDecoder) {
    // The counts below are absolute, so they hold only if nothing else in the process has a
    // decoder open.
    ASSERT_EQ(h264LibraryReferenceCount(), 0);
    H264Decoder* first = OpenH264Decoder(nullptr, nullptr);
    H264Decoder* second = OpenH264Decoder(nullptr, nullptr);
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    EXPECT_EQ(h264LibraryReferenceCount(), 2);
    // Closing returns the number of holds that remain: 1 after the first of two, then 0.
    EXPECT_EQ(CloseH264Decoder(first), 1);
    EXPECT_EQ(CloseH264Decoder(second), 0);
    // A release without a hold changes nothing.
    EXPECT_EQ(ReleaseH264Library(), 0);
}

TEST_F(H264Binding, FailedLoadIsReportedOnceAndIsFinal) {
    // Static, so that the loader lambda can count without a capture; reset here in case the test
    // is repeated in one process.
    static int loads = 0;
    loads = 0;
    setH264LibraryLoader([] {
        ++loads;
        return ENOENT;
    });
    ::testing::internal::CaptureStdout();
    EXPECT_EQ(OpenH264Decoder(nullptr, nullptr), nullptr);
    EXPECT_EQ(AcquireH264Library(), kH264LoadFailed);
    EXPECT_EQ(OpenH264Decoder(nullptr, nullptr), nullptr);
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "load librady failed " + std::to_string(ENOENT) + "\n");
    // Three attempts, one loader call and one printed line: the later attempts fail from the
    // remembered result.
    EXPECT_EQ(loads, 1);
    EXPECT_EQ(h264LibraryReferenceCount(), 0);
}

TEST_F(H264Binding, DecodeWithoutADecoderDoesNothing) {
    const uint8_t bytes[] = {0, 0, 0, 1, 0x65};
    EXPECT_EQ(DecodeH264(nullptr, bytes, sizeof bytes, 0, 0, 0), 0);
    EXPECT_EQ(CloseH264Decoder(nullptr), 0);
}

} // namespace
} // namespace corvexa
