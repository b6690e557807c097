#include "picture_handoff.h"

#include "yuv_to_bgr.h"

#include <cstdio>

namespace corvexa {

void PictureHandoff::setPictureBuffer(uint8_t* buffer) {
    std::lock_guard guard(pictureLock_);
    buffer_ = buffer;
    last_ = {};
}

void PictureHandoff::setDrawTarget(IPictureDrawTarget* target) {
    target_ = target;
}

bool PictureHandoff::OnDecodedPicture(int width, int height, const uint8_t* y, const uint8_t* u,
                                      const uint8_t* v, int yStride, int uvStride, uint32_t second,
                                      uint32_t milliseconds) {
    if (!buffer_ || !target_ || !y || !u || !v || width <= 0 || height <= 0)
        return false;
    // Rows are packed at width * 3 bytes, so the size, not the width alone,
    // decides whether a picture fits.
    const uint64_t bytes = static_cast<uint64_t>(width) * static_cast<uint64_t>(height) * 3;
    if (bytes > kPictureBufferSize) {
        if (!reportedOversize_) {
            std::fprintf(stderr,
                         "corvexa: a %d x %d picture does not fit the %d x %d picture buffer; "
                         "showing a blank picture\n",
                         width, height, kPictureBufferMaxWidth, kPictureBufferMaxHeight);
            reportedOversize_ = true;
        }
        target_->ShowBlank();
        return false;
    }
    {
        std::lock_guard guard(pictureLock_);
        ConvertYuv420ToBgr24(buffer_, width, y, u, v, yStride, uvStride, width, height);
        last_.second = second;
        last_.milliseconds = static_cast<uint16_t>(milliseconds);
        last_.width = width;
        last_.height = height;
    }
    target_->DrawPicture(width, height, buffer_);
    return true;
}

LastPicture PictureHandoff::lastPicture() {
    std::lock_guard guard(pictureLock_);
    return last_;
}

void PictureHandoff::clearLastPicture() {
    std::lock_guard guard(pictureLock_);
    last_ = {};
}

} // namespace corvexa
