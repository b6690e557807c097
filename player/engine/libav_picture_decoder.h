// The part both video wrappers share: one libavcodec decoder on one thread,
// fed whole payloads, handing on each 8-bit 4:2:0 picture that comes out.
#pragma once

#include "player/engine/engine_interfaces.h"

#include <cstdint>
#include <vector>

// libavcodec's types stay out of this header: only the decoding library
// itself links FFmpeg.
struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace corvexa {

// The codecs the player decodes through libavcodec.
enum class LibavCodec { H264, Mpeg4 };

class LibavPictureDecoder {
public:
    LibavPictureDecoder() = default;
    ~LibavPictureDecoder();
    LibavPictureDecoder(const LibavPictureDecoder&) = delete;
    LibavPictureDecoder& operator=(const LibavPictureDecoder&) = delete;

    // Opens the decoder for codec with one decoding thread (each player panel
    // decodes on its own worker thread). Width and height are hints; 0 for none.
    // allowTruncated lets a decoder that can take payloads ending inside a
    // picture do so; such a decoder then holds each picture back until the
    // next payload shows where it ends.
    bool open(LibavCodec codec, int width, int height, bool allowTruncated);
    void close();
    bool isOpen() const { return m_context != nullptr; }

    // Called for every picture; the descriptor's planes live until it returns.
    using PictureSink = void (*)(const PictureDescriptor& picture, void* sinkContext);

    // Decodes one whole payload. Returns 0, or -3 when the library rejects the
    // data; the decoder stays usable for the next payload either way.
    int decode(const uint8_t* data, int length, PictureSink sink, void* sinkContext);

private:
    int receivePictures(PictureSink sink, void* sinkContext);

    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    // The library reads up to AV_INPUT_BUFFER_PADDING_SIZE bytes past the data;
    // payloads point into the recording buffer, so they are copied here first.
    // It only grows, so steady playback does not allocate.
    std::vector<uint8_t> m_padded;
};

} // namespace corvexa
