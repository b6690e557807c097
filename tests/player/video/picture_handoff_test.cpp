// The hand-off of decoded pictures into the panel's picture buffer.
#include "player/video/picture_handoff.h"
#include "player/video/yuv_to_bgr.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <vector>

namespace corvexa {
namespace {

// Stands in for the panel's window. The tests read its records straight after a hand-over without
// waiting, so they rely on DrawPicture and ShowBlank being called before OnDecodedPicture returns.
class RecordingTarget final : public IPictureDrawTarget {
public:
    explicit RecordingTarget(PictureHandoff& h) : handoff(h) {}
    void DrawPicture(int width, int height) override {
        draws.push_back({width, height});
        // The picture lock is free again by the time the window draws.
        lockWasFree = handoff.pictureLock().try_lock();
        // Unlock only what try_lock took: unlocking a mutex that is not held is undefined, and
        // keeping it would block the tests when they lock it themselves.
        if (lockWasFree)
            handoff.pictureLock().unlock();
    }
    void ShowBlank() override { ++blanks; }

    struct Draw {
        int width, height;
    };
    PictureHandoff& handoff;
    std::vector<Draw> draws;
    int blanks = 0;
    // Each draw overwrites this, so it tells about the latest draw only; it is also false when
    // nothing was drawn.
    bool lockWasFree = false;
};

// A source picture with a fixed pattern, so a failure repeats exactly. The chroma sizes round
// down, so width and height should be even.
struct Planes {
    int width, height;
    std::vector<uint8_t> y, u, v;
    explicit Planes(int w, int h) : width(w), height(h) {
        y.resize(static_cast<size_t>(w) * h);
        u.resize(static_cast<size_t>(w / 2) * (h / 2));
        v.resize(u.size());
        // The cast wraps at 256: sample 37 is 259, stored as 3.
        for (size_t i = 0; i < y.size(); ++i)
            y[i] = static_cast<uint8_t>(i * 7);
        // U climbs from 1 in steps of 3 while V falls from 255 in steps of 5, so mixing up the two
        // planes would change the converted colours.
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 3 + 1);
            v[i] = static_cast<uint8_t>(255 - i * 5);
        }
    }
    // Hands the planes over packed and without a hold, which makes the hand-off copy them into its
    // buffer. Returns whether the picture was accepted.
    bool handTo(PictureHandoff& h, uint32_t second, uint32_t ms) const {
        return h.OnDecodedPicture(width, height, y.data(), u.data(), v.data(), width, width / 2,
                                  second, ms);
    }
};

// The hand-off starts with neither buffer nor target; each test sets what it needs. The member
// order matters: target takes a reference to handoff, so handoff must be built first.
class Handoff : public ::testing::Test {
protected:
    // 0xee marks bytes that nobody has written, which lets tests prove that a picture left the
    // buffer alone.
    std::vector<uint8_t> buffer = std::vector<uint8_t>(kPictureBufferSize, 0xee);
    PictureHandoff handoff;
    RecordingTarget target{handoff};
};

// The buffer keeps the planes; reading the picture converts it through the
// process-wide converter, byte for byte the reference's output, whether the
// rows are packed or padded (a QImage's) and whatever the source strides.
TEST_F(Handoff, KeepsThePlanesAndConvertsOnRequest) {
    handoff.setPictureBuffer(buffer.data());
    handoff.setDrawTarget(&target);
    struct Case {
        int width, height, yPadding;
        size_t dstPadding;
    };
    for (const Case c : {Case{64, 36, 0, 0}, Case{66, 20, 14, 2}, Case{1280, 720, 32, 0},
                         Case{1920, 1080, 0, 4}}) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        // The planes are as wide as the stride, so the padding carries pattern too and would show
        // up if it were read as picture. For 66 x 20 the luma stride is 80 and the chroma stride
        // 40, of which 33 samples count.
        const Planes p(c.width + c.yPadding, c.height);
        const int yStride = c.width + c.yPadding;
        const int uvStride = yStride / 2;
        ASSERT_TRUE(handoff.OnDecodedPicture(c.width, c.height, p.y.data(), p.u.data(), p.v.data(),
                                             yStride, uvStride, 1700000123, 0x10000 + 640));
        const size_t rowBytes = static_cast<size_t>(c.width) * 3;
        std::vector<uint8_t> expected(rowBytes * c.height);
        ConvertYuv420ToBgr24_c(expected.data(), c.width, p.y.data(), p.u.data(), p.v.data(),
                               yStride, uvStride, c.width, c.height);
        const size_t stride = rowBytes + c.dstPadding;
        std::vector<uint8_t> got(stride * c.height, 0xee);
        {
            // One lock spans both calls, so the size and the converted bytes belong to the same
            // picture. It must be released before the next hand-over, where DrawPicture tries the
            // same lock.
            std::lock_guard lock(handoff.pictureLock());
            const PicturePlanes planes = handoff.latestPlanesLocked();
            EXPECT_EQ(planes.width, c.width);
            EXPECT_EQ(planes.height, c.height);
            ASSERT_TRUE(handoff.convertLatestLocked(got.data(), stride));
        }
        // Rows are compared one at a time because only got has padding: at width 66, row 1 starts
        // at byte 198 in expected and at byte 200 in got.
        for (int row = 0; row < c.height; ++row)
            ASSERT_TRUE(std::equal(expected.begin() + row * rowBytes,
                                   expected.begin() + (row + 1) * rowBytes,
                                   got.begin() + row * stride))
                << "row " << row;
    }

    const LastPicture last = handoff.lastPicture();
    // Milliseconds keep their low 16 bits only.
    EXPECT_EQ(last.second, 1700000123u);
    EXPECT_EQ(last.milliseconds, 640);
    ASSERT_EQ(target.draws.size(), 4u);
    EXPECT_EQ(target.draws[0].width, 64);
    EXPECT_EQ(target.draws[0].height, 36);
    EXPECT_TRUE(target.lockWasFree);
}

// With the decoder's hold the planes are read where the decoder left them,
// nothing is copied into the buffer, and the hold is let go with the picture.
TEST_F(Handoff, KeepsTheDecodersPictureWhileHeld) {
    handoff.setPictureBuffer(buffer.data());
    handoff.setDrawTarget(&target);
    const Planes p(64, 36);
    auto hold = std::make_shared<int>(0);
    // Once the hold is moved into the hand-off, this weak pointer is the test's only view of it,
    // and it expires when the last owner lets go. The int means nothing; p itself keeps the plane
    // bytes alive.
    const std::weak_ptr<int> watch = hold;
    ASSERT_TRUE(handoff.OnDecodedPicture(64, 36, p.y.data(), p.u.data(), p.v.data(), 64, 32, 5, 6,
                                         std::move(hold)));
    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xee; }));
    EXPECT_FALSE(watch.expired());
    std::vector<uint8_t> expected(64 * 36 * 3), got(expected.size());
    ConvertYuv420ToBgr24_c(expected.data(), 64, p.y.data(), p.u.data(), p.v.data(), 64, 32, 64, 36);
    {
        std::lock_guard lock(handoff.pictureLock());
        // Comparing addresses, not contents, shows that the planes are read in place, since a copy
        // would hold equal bytes.
        EXPECT_EQ(handoff.latestPlanesLocked().y, p.y.data());
        ASSERT_TRUE(handoff.convertLatestLocked(got.data(), 64 * 3));
    }
    EXPECT_EQ(got, expected);

    // A copied picture replaces it: the hold goes, the planes are the buffer's.
    ASSERT_TRUE(p.handTo(handoff, 7, 8));
    EXPECT_TRUE(watch.expired());
    {
        std::lock_guard lock(handoff.pictureLock());
        EXPECT_EQ(handoff.latestPlanesLocked().y, buffer.data());
    }
    // A second hold covers the other way out: released by clearing, not by a following picture.
    auto second = std::make_shared<int>(0);
    const std::weak_ptr<int> watchSecond = second;
    ASSERT_TRUE(handoff.OnDecodedPicture(64, 36, p.y.data(), p.u.data(), p.v.data(), 64, 32, 9, 0,
                                         std::move(second)));
    handoff.clearLastPicture();
    EXPECT_TRUE(watchSecond.expired());
}

TEST_F(Handoff, RefusesWithoutBufferOrWindow) {
    const Planes p(16, 16);
    handoff.setDrawTarget(&target);
    EXPECT_FALSE(p.handTo(handoff, 1, 1));
    handoff.setDrawTarget(nullptr);
    handoff.setPictureBuffer(buffer.data());
    EXPECT_FALSE(p.handTo(handoff, 1, 1));
    EXPECT_TRUE(target.draws.empty());
    EXPECT_EQ(buffer[0], 0xee);
    EXPECT_EQ(handoff.lastPicture().width, 0);
    std::lock_guard lock(handoff.pictureLock());
    uint8_t pixel[3] = {1, 2, 3};
    EXPECT_FALSE(handoff.convertLatestLocked(pixel, 3));
    EXPECT_EQ(pixel[0], 1);
}

TEST_F(Handoff, PictureThatDoesNotFitShowsBlankAndIsReportedOnce) {
    handoff.setPictureBuffer(buffer.data());
    handoff.setDrawTarget(&target);
    const Planes fits(1920, 1080);
    // Each refused picture breaks one dimension only: 1088 rows at a width that fits, then 2560
    // columns at a height that fits.
    const Planes tooTall(1920, 1088);
    const Planes tooWide(2560, 1080);
    EXPECT_TRUE(fits.handTo(handoff, 5, 6));
    // The accepted picture was copied into the buffer, so the marks are renewed to catch writes by
    // the refused ones alone.
    std::fill(buffer.begin(), buffer.end(), 0xee);

    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(tooTall.handTo(handoff, 7, 8));
    EXPECT_FALSE(tooWide.handTo(handoff, 9, 10));
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("1920 x 1088"), std::string::npos) << said;
    // The second refusal has a different size and still goes unreported, so the report is not once
    // per size.
    EXPECT_EQ(said.find("2560"), std::string::npos) << "reported twice: " << said;

    EXPECT_TRUE(std::all_of(buffer.begin(), buffer.end(), [](uint8_t b) { return b == 0xee; }));
    EXPECT_EQ(target.blanks, 2);
    EXPECT_EQ(target.draws.size(), 1u);
    // The last picture stays the one that was converted.
    EXPECT_EQ(handoff.lastPicture().second, 5u);
}

TEST_F(Handoff, ClearingForgetsTheLastPicture) {
    handoff.setPictureBuffer(buffer.data());
    handoff.setDrawTarget(&target);
    // The planes are a temporary that dies with this statement, which works because a picture
    // handed over without a hold is copied.
    Planes(32, 32).handTo(handoff, 3, 4);
    handoff.clearLastPicture();
    const LastPicture last = handoff.lastPicture();
    EXPECT_EQ(last.second, 0u);
    EXPECT_EQ(last.milliseconds, 0);
    EXPECT_EQ(last.width, 0);
    EXPECT_EQ(last.height, 0);
}

} // namespace
} // namespace corvexa
