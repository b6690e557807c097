// Encodes YUV 4:2:0 pictures the way cameras store them: H.264 as Annex B
// access units with the parameter sets repeated on every key frame, or
// MPEG-4 Part 2; no B-frames, so every picture comes out in capture order.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

namespace corvexa::msdmux {
class TalvikStreamEncoder;
}

namespace corvexa::msdmux {

// H264Camera: H.264 to the cameras' own parameters, slices only (camera_stream.h).
// Talvik: the camera record stream libtalvik decodes (talvik_stream.h).
enum class VideoCodec { H264, Mpeg4, H264Camera, Talvik };

struct VideoEncoderSettings {
    VideoCodec codec = VideoCodec::H264;
    int width = 640;
    int height = 352;
    int fps = 25;
    int keyInterval = 25; // pictures from one key frame to the next
    // Talvik only: seconds (from 0) whose payloads carry a motion record, and
    // whether pictures that changed a lot carry one too.
    std::vector<int> motionSeconds;
    bool motionOnChange = false;
};

struct EncodedPicture {
    int64_t index = 0; // which input picture this is, counted from 0
    bool key = false;
    std::vector<uint8_t> bytes;
    // Talvik only: the H.264 access unit the picture record was made from,
    // and whether the payload holds a motion record.
    std::vector<uint8_t> original;
    bool motion = false;
};

class VideoEncoder {
public:
    // Null, with the reason in error, when the encoder cannot be opened.
    static std::unique_ptr<VideoEncoder> open(const VideoEncoderSettings& settings,
                                              std::string& error);
    ~VideoEncoder();

    // A writable YUV420P picture of the configured size to fill for the next
    // encode(); null when no memory is left.
    AVFrame* picture();
    // Encodes picture() as input picture number index; finished pictures are
    // appended to out. False on an encoder error.
    bool encode(int64_t index, std::vector<EncodedPicture>& out);
    // Drains the encoder at the end of the input.
    bool flush(std::vector<EncodedPicture>& out);

    uint32_t codecTag() const;

private:
    VideoEncoder() = default;
    bool send(AVFrame* frame, std::vector<EncodedPicture>& out);

    VideoEncoderSettings m_settings;
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    std::unique_ptr<TalvikStreamEncoder> m_talvik; // in place of m_context
};

// The 4:2:0 picture size an encoder accepts: even width and height, at least 16.
int evenDimension(int value);

} // namespace corvexa::msdmux
