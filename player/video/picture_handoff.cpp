/*
 * Takes each decoded 4:2:0 picture from the decoder and keeps it for whoever draws or saves it.
 * One locked step records the planes, size, time and motion map, so readers holding the same lock
 * see them as a matching set. The draw target is told afterwards, and conversion to BGR waits
 * until a reader asks for it. Changing the buffer or clearing the picture resets the planes, hold
 * and motion map together.
 */
#include "player/video/picture_handoff.h"

#include "player/video/yuv_to_bgr.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace corvexa {

void PictureHandoff::setPictureBuffer(uint8_t* buffer) {
    std::shared_ptr<const void> released; // let go after the lock
    // Locals are destroyed in reverse order, so the mutex is unlocked before the old hold is
    // dropped and its deleter can't stall readers.
    std::lock_guard guard(m_pictureLock);
    m_buffer = buffer;
    m_last = {};
    m_planes = {};
    released.swap(m_hold);
    m_motion.clear();
}

void PictureHandoff::setDrawTarget(IPictureDrawTarget* target) {
    m_target = target;
}

bool PictureHandoff::OnDecodedPicture(int width, int height, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int yStride, int uvStride, uint32_t second,
                                      uint32_t milliseconds, std::shared_ptr<const void> hold,
                                      const uint8_t* motionMacroblocks) {
    if (!m_buffer || !m_target || !y || !u || !v || width <= 0 || height <= 0)
        return false;
    // Rows are packed at width * 3 bytes, so the size, not the width alone,
    // decides whether a picture fits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    // 1080 x 1920 needs 6,220,800 bytes and passes, as the limit is 6,220,832; 1920 x 1088 needs
    // 6,266,880 and is refused.
    if (bytes > kPictureBufferSize) {
        if (!m_reportedOversize) {
            std::fprintf(stderr,
                         "corvexa: a %d x %d picture does not fit the %d x %d picture buffer; "
                         "showing a blank picture\n",
                         width, height, kPictureBufferMaxWidth, kPictureBufferMaxHeight);
            m_reportedOversize = true;
        }
        m_target->ShowBlank();
        return false;
    }
    {
        std::lock_guard guard(m_pictureLock);
        m_planes.width = width;
        m_planes.height = height;
        if (hold) {
            m_planes.y = y;
            m_planes.u = u;
            m_planes.v = v;
            m_planes.yStride = yStride;
            m_planes.uvStride = uvStride;
        } else {
            // Odd sizes round up: 5 x 3 takes 15 luma bytes and two chroma planes of 3 x 2, 27
            // bytes in all, within the 45 checked above.
            const int chromaWidth = (width + 1) / 2;
            const int chromaHeight = (height + 1) / 2;
            uint8_t* out = m_buffer;
            // Each call moves out on, so the planes lie back to back in call order, without the
            // source's row padding.
            const auto copyPlane = [&out](const uint8_t* src, int stride, int rowBytes, int rows) {
                const uint8_t* start = out;
                for (int row = 0; row < rows; ++row, out += rowBytes)
                    std::memcpy(out, src + static_cast<ptrdiff_t>(row) * stride, rowBytes);
                return start;
            };
            m_planes.y = copyPlane(y, yStride, width, height);
            m_planes.u = copyPlane(u, uvStride, chromaWidth, chromaHeight);
            m_planes.v = copyPlane(v, uvStride, chromaWidth, chromaHeight);
            m_planes.yStride = width;
            m_planes.uvStride = chromaWidth;
        }
        // The previous hold goes when this function returns, outside the lock.
        hold.swap(m_hold);
        m_last.second = second;
        m_last.milliseconds = static_cast<uint16_t>(milliseconds);
        m_last.width = width;
        m_last.height = height;
        // The map covers partial macroblocks too: 1920 x 1080 gives 120 x 68 = 8160 bytes. Without
        // one, the previous picture's map must go.
        if (motionMacroblocks)
            m_motion.assign(motionMacroblocks,
                            motionMacroblocks + static_cast<size_t>((width + 15) / 16) *
                                                    static_cast<size_t>((height + 15) / 16));
        else
            m_motion.clear();
    }
    // Called after the lock's scope ends: the mutex isn't recursive, so a target reading the
    // picture here would otherwise deadlock.
    m_target->DrawPicture(width, height);
    return true;
}

PicturePlanes PictureHandoff::latestPlanesLocked() const {
    if (!m_buffer || m_last.width == 0)
        return {};
    return m_planes;
}

bool PictureHandoff::convertLatestLocked(uint8_t* dst, size_t dstStride) const {
    const PicturePlanes p = latestPlanesLocked();
    if (!p.y)
        return false;
    const size_t rowBytes = static_cast<size_t>(p.width) * 3;
    if (dstStride == rowBytes) {
        ConvertYuv420ToBgr24(dst, p.width, p.y, p.u, p.v, p.yStride, p.uvStride, p.width, p.height);
        return true;
    }
    // Padded rows (a QImage's are 4-byte aligned): two rows at a time, the
    // converter's step, through a small packed buffer.
    std::vector<uint8_t> pair(rowBytes * 2);
    // Two luma rows share one chroma row, hence row / 2. With 5 rows, the last pass converts row 4
    // alone with chroma row 2.
    for (int row = 0; row < p.height; row += 2) {
        const int rows = std::min(2, p.height - row);
        ConvertYuv420ToBgr24(pair.data(), p.width, p.y + static_cast<size_t>(row) * p.yStride,
                             p.u + static_cast<size_t>(row / 2) * p.uvStride,
                             p.v + static_cast<size_t>(row / 2) * p.uvStride, p.yStride, p.uvStride,
                             p.width, rows == 2 ? 2 : 1);
        for (int r = 0; r < rows; ++r)
            std::memcpy(dst + (row + r) * dstStride, pair.data() + r * rowBytes, rowBytes);
    }
    return true;
}

LastPicture PictureHandoff::lastPicture() {
    std::lock_guard guard(m_pictureLock);
    return m_last;
}

// The buffer and draw target stay set, so the next picture needs no new setup.
void PictureHandoff::clearLastPicture() {
    std::shared_ptr<const void> released; // let go after the lock
    std::lock_guard guard(m_pictureLock);
    m_last = {};
    m_planes = {};
    released.swap(m_hold);
    m_motion.clear();
}

} // namespace corvexa
