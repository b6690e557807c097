// Where decoded pictures leave the decoders: the control panel's picture
// buffer, its picture lock and the last-picture fields. Free of Qt so the
// panel, the command-line tool and tests share it.
//
// The hand-off keeps the decoded 4:2:0 planes, not a converted picture: by
// reference where the decoder can hold its picture for it (libavcodec's),
// else copied into the buffer (half the bytes of a blue-green-red picture and
// no arithmetic). A panel that shows nothing (headless, or a picture replaced
// before it was drawn) never pays for a conversion. Whoever reads the picture
// converts it: convertLatestLocked at full size (snapshots: the same
// converter as always, so byte for byte the same files), or the window's
// scaler straight to the size it draws.
//
// Threads: OnDecodedPicture runs on the engine's worker thread (inside the
// decoder lock, which is always taken before the picture lock); the
// user-interface thread reads the buffer and the last picture under the same
// picture lock (snapshots, drawing).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace corvexa {

// One picture buffer holds the largest picture the player shows.
constexpr int kPictureBufferMaxWidth = 1920;
constexpr int kPictureBufferMaxHeight = 1080;
constexpr size_t kPictureBufferSize =
    static_cast<size_t>(kPictureBufferMaxWidth) * kPictureBufferMaxHeight * 3 + 32;

// The picture now in the buffer; all 0 when there is none.
struct LastPicture {
    uint32_t second = 0;
    uint16_t milliseconds = 0;
    int width = 0;
    int height = 0;
};

// The planes of the picture in the buffer: rows of width luma bytes, then
// rows of (width + 1) / 2 bytes of each chroma plane, (height + 1) / 2 rows.
struct PicturePlanes {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    int yStride = 0;
    int uvStride = 0;
    int width = 0;
    int height = 0;
};

// The video window as the hand-off sees it. Both calls come from the worker
// thread with no lock held and must not wait for the user-interface thread.
class IPictureDrawTarget {
public:
    virtual ~IPictureDrawTarget() = default;
    // A new picture of width x height is in the buffer. Read it under the
    // picture lock (PictureHandoff::latestPlanesLocked, convertLatestLocked).
    virtual void DrawPicture(int width, int height) = 0;
    // Nothing can be shown for the latest picture: show the blank gray area.
    virtual void ShowBlank() = 0;
};

class PictureHandoff {
public:
    PictureHandoff() = default;
    PictureHandoff(const PictureHandoff&) = delete;
    PictureHandoff& operator=(const PictureHandoff&) = delete;

    // The buffer of kPictureBufferSize bytes, owned by the caller; nullptr for
    // none. Set before playback starts.
    void setPictureBuffer(uint8_t* buffer);
    // The video window; nullptr while the panel has none.
    void setDrawTarget(IPictureDrawTarget* target);

    // Copies one decoded 4:2:0 picture's planes into the buffer under the
    // picture lock, records it as the last picture and tells the draw target.
    // False, with nothing copied, without a buffer or a window, for an empty
    // picture, or for one larger than the picture buffer's largest picture
    // (then the window shows the blank picture and the first such picture is
    // reported on standard error).
    // motionMacroblocks (PictureDescriptor's) is kept with the picture under
    // the same lock, so the picture and its motion areas are read together.
    // With a hold (PictureDescriptor::retain's) the planes are not copied:
    // the hand-off keeps the hold and reads the decoder's own planes until
    // the next picture, clearLastPicture or setPictureBuffer lets it go.
    bool OnDecodedPicture(int width, int height, const uint8_t* y, const uint8_t* u,
                          const uint8_t* v, int yStride, int uvStride, uint32_t second,
                          uint32_t milliseconds, std::shared_ptr<const void> hold = nullptr,
                          const uint8_t* motionMacroblocks = nullptr);

    // Guards the buffer's contents and the last picture.
    std::mutex& pictureLock() { return m_pictureLock; }
    // Read with pictureLock() held.
    const LastPicture& lastPictureLocked() const { return m_last; }
    // The last picture's motion areas: one byte per 16 x 16 macroblock,
    // raster order, non-zero inside an area; empty when it had none.
    const std::vector<uint8_t>& motionMacroblocksLocked() const { return m_motion; }
    // The planes of the last picture; all empty when there is none.
    PicturePlanes latestPlanesLocked() const;
    // Converts the last picture at full size into dst (rows of dstStride
    // bytes, at least width * 3, blue-green-red, top row first) through the
    // process-wide converter. False, with nothing written, without a picture.
    bool convertLatestLocked(uint8_t* dst, size_t dstStride) const;
    // Takes the lock itself.
    LastPicture lastPicture();
    // Forgets the last picture (a new file, Stop).
    void clearLastPicture();

private:
    std::mutex m_pictureLock;
    uint8_t* m_buffer = nullptr;            // set before playback; contents under m_pictureLock
    LastPicture m_last;                     // under m_pictureLock
    PicturePlanes m_planes;                 // m_last's, under m_pictureLock
    std::shared_ptr<const void> m_hold;     // keeps m_planes when not in m_buffer
    std::vector<uint8_t> m_motion;          // under m_pictureLock
    IPictureDrawTarget* m_target = nullptr; // set before playback
    bool m_reportedOversize = false;        // worker thread only
};

} // namespace corvexa
