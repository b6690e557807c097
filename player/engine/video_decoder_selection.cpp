#include "video_decoder_selection.h"

#include "recording_format.h"

#include <climits>

namespace corvexa {

VideoDecoderSelection::VideoDecoderSelection(IVideoDecoderFactory& factory, IPictureSink& sink)
    : factory_(factory), sink_(sink) {}

VideoDecoderSelection::~VideoDecoderSelection() {
    CloseVideoDecoder();
}

bool VideoDecoderSelection::OpenVideoDecoder(uint32_t codecTag, int width, int height) {
    std::lock_guard guard(decoderLock_);
    headerCodecTag_ = codecTag;
    headerWidth_ = width;
    headerHeight_ = height;
    return openLocked();
}

bool VideoDecoderSelection::openLocked() {
    injectFlag_ = 1;
    if (headerCodecTag_ != codecTag_ || headerWidth_ != width_ || headerHeight_ != height_) {
        decoder_.reset();
        codecTag_ = headerCodecTag_;
        width_ = headerWidth_;
        height_ = headerHeight_;
    }
    if (!decoder_)
        decoder_ = factory_.open(codecTag_, width_, height_, sink_);
    return decoder_ != nullptr;
}

bool VideoDecoderSelection::DecodeVideoFrame(const uint8_t* data, int64_t length, uint32_t second,
                                             uint32_t milliseconds) {
    if (!data || length <= 0 || length > INT_MAX)
        return false;
    std::lock_guard guard(decoderLock_);
    if (!decoder_ && !openLocked())
        return false;
    bool firstAfterOpen = false;
    if (codecTag_ == kVideoTagH264) {
        firstAfterOpen = injectFlag_ == 1;
        injectFlag_ = 0;
    } else if (codecTag_ != kVideoTagMpeg4) {
        return false;
    }
    return decoder_->decode(data, static_cast<size_t>(length), second, milliseconds,
                            firstAfterOpen);
}

void VideoDecoderSelection::CloseVideoDecoder() {
    std::lock_guard guard(decoderLock_);
    decoder_.reset();
}

bool VideoDecoderSelection::hasDecoder() {
    std::lock_guard guard(decoderLock_);
    return decoder_ != nullptr;
}

} // namespace corvexa
