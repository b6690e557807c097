// Which video decoder an engine has open, and when it opens, feeds, closes
// and reopens it. One per engine; every call comes from the engine's worker
// thread except CloseVideoDecoder, which the user-interface thread may call
// once the worker has stopped.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <cstdint>
#include <memory>
#include <mutex>

namespace corvexa {

class VideoDecoderSelection {
public:
    // Decoders come from factory and hand their pictures to sink; both must
    // outlive this object.
    VideoDecoderSelection(IVideoDecoderFactory& factory, IPictureSink& sink);
    ~VideoDecoderSelection();
    VideoDecoderSelection(const VideoDecoderSelection&) = delete;
    VideoDecoderSelection& operator=(const VideoDecoderSelection&) = delete;

    // The walk has accepted a header: closes the decoder when the codec tag or
    // picture size changed, opens one when none is open and arms the H.264
    // header injection. True when a decoder is open.
    bool OpenVideoDecoder(uint32_t codecTag, int width, int height);

    // Feeds one frame's payload. Opens a decoder first when none is open (so
    // every frame retries a failed open). True when the data reached a decoder.
    bool DecodeVideoFrame(const uint8_t* data, int64_t length, uint32_t second,
                          uint32_t milliseconds);

    // Closes whatever is open; the tag and size it was opened for are kept.
    void CloseVideoDecoder();

    bool hasDecoder();
    // Guards the decoder and the fields below; the engine also holds it while
    // it clears the recording buffer. Taken before any picture lock.
    std::mutex& decoderLock() { return m_decoderLock; }

private:
    bool openLocked();

    IVideoDecoderFactory& m_factory;
    IPictureSink& m_sink;

    std::mutex m_decoderLock;
    // Guarded by m_decoderLock:
    std::unique_ptr<IVideoDecoder> m_decoder;
    uint32_t m_codecTag = 0; // what m_decoder was (or would be) opened for
    int m_width = 0;
    int m_height = 0;
    // The last header seen, for the reopen a frame triggers.
    uint32_t m_headerCodecTag = 0;
    int m_headerWidth = 0;
    int m_headerHeight = 0;
    // 1 from an open attempt until the first H.264 data after it.
    int m_injectFlag = 0;
};

} // namespace corvexa
