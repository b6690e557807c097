#include "player/video/picture_handoff.h"

#include "player/video/yuv_to_bgr.h"

#include <cstdio>

namespace corvexa {

void PictureHandoff::setPictureBuffer(uint8_t* buffer) {
    std::lock_guard guard(m_pictureLock);
    m_buffer = buffer;
    m_last = {};
    m_motion.clear();
}

void PictureHandoff::setDrawTarget(IPictureDrawTarget* target) {
    m_target = target;
}

bool PictureHandoff::OnDecodedPicture(int width, int height, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int yStride, int uvStride, uint32_t second,
                                      uint32_t milliseconds, const uint8_t* motionMacroblocks) {
    if (!m_buffer || !m_target || !y || !u || !v || width <= 0 || height <= 0)
        return false;
    // Rows are packed at width * 3 bytes, so the size, not the width alone,
    // decides whether a picture fits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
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
        ConvertYuv420ToBgr24(m_buffer, width, y, u, v, yStride, uvStride, width, height);
        m_last.second = second;
        m_last.milliseconds = static_cast<uint16_t>(milliseconds);
        m_last.width = width;
        m_last.height = height;
        if (motionMacroblocks)
            m_motion.assign(motionMacroblocks,
                            motionMacroblocks + static_cast<size_t>((width + 15) / 16) *
                                                    static_cast<size_t>((height + 15) / 16));
        else
            m_motion.clear();
    }
    m_target->DrawPicture(width, height, m_buffer);
    return true;
}

LastPicture PictureHandoff::lastPicture() {
    std::lock_guard guard(m_pictureLock);
    return m_last;
}

void PictureHandoff::clearLastPicture() {
    std::lock_guard guard(m_pictureLock);
    m_last = {};
    m_motion.clear();
}

} // namespace corvexa
