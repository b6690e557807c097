/*
 * Keeps at most one decoder open and decides when to replace it. OpenVideoDecoder records the
 * header's tag and size and openLocked acts on them; DecodeVideoFrame falls back on the same
 * recorded values when the decoder is gone, and all of it runs under m_decoderLock.
 */
#include "player/engine/video_decoder_selection.h"

#include "player/engine/recording_format.h"

#include <climits>

namespace corvexa {

VideoDecoderSelection::VideoDecoderSelection(IVideoDecoderFactory& factory, IPictureSink& sink)
    : m_factory(factory), m_sink(sink) {}

VideoDecoderSelection::~VideoDecoderSelection() {
    CloseVideoDecoder();
}

bool VideoDecoderSelection::OpenVideoDecoder(uint32_t codecTag, int width, int height) {
    std::lock_guard guard(m_decoderLock);
    m_headerCodecTag = codecTag;
    m_headerWidth = width;
    m_headerHeight = height;
    return openLocked();
}

bool VideoDecoderSelection::openLocked() {
    // Set even when the open decoder is kept, so the first H.264 payload after each accepted
    // header reports firstAfterOpen.
    m_injectFlag = 1;
    if (m_headerCodecTag != m_codecTag || m_headerWidth != m_width || m_headerHeight != m_height) {
        m_decoder.reset();
        m_codecTag = m_headerCodecTag;
        m_width = m_headerWidth;
        m_height = m_headerHeight;
    }
    if (!m_decoder)
        m_decoder = m_factory.open(m_codecTag, m_width, m_height, m_sink);
    return m_decoder != nullptr;
}

bool VideoDecoderSelection::DecodeVideoFrame(const uint8_t* data, int64_t length, uint32_t second,
                                             uint32_t milliseconds) {
    // The adapters pass the length on as an int, so anything above INT_MAX is refused here before
    // the cast could wrap.
    if (!data || length <= 0 || length > INT_MAX)
        return false;
    std::lock_guard guard(m_decoderLock);
    if (!m_decoder && !openLocked())
        return false;
    bool firstAfterOpen = false;
    if (m_codecTag == kVideoTagH264) {
        firstAfterOpen = m_injectFlag == 1;
        // Spent before decode runs, whatever decode returns.
        m_injectFlag = 0;
    } else if (m_codecTag != kVideoTagMpeg4 && m_codecTag != kVideoTagTalvik) {
        return false;
    }
    return m_decoder->decode(data, static_cast<size_t>(length), second, milliseconds,
                             firstAfterOpen);
}

void VideoDecoderSelection::CloseVideoDecoder() {
    std::lock_guard guard(m_decoderLock);
    m_decoder.reset();
}

bool VideoDecoderSelection::hasDecoder() {
    std::lock_guard guard(m_decoderLock);
    return m_decoder != nullptr;
}

} // namespace corvexa
