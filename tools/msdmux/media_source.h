// Where msdmux gets its pictures and sound: a moving test picture with a tone,
// or any file libavformat can read. Pictures come at a constant frame rate in
// YUV 4:2:0 at the output size; sound as 16-bit mono PCM at 8000 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

struct AVFrame;

namespace corvexa::msdmux {

class MediaSource {
public:
    virtual ~MediaSource() = default;
    // Fills picture (YUV420P, the output size) with the picture shown at
    // index / fps seconds. False when the input has no more pictures.
    virtual bool fillPicture(int64_t index, AVFrame* picture) = 0;
    // Writes up to count samples; fewer only at the end of the sound.
    virtual size_t readAudio(int16_t* out, size_t count) = 0;
    virtual bool hasAudio() const = 0;
};

// A test picture: a moving gradient, a bouncing square and the picture
// number in large digits; a tone whose pitch changes every second.
std::unique_ptr<MediaSource> makeSyntheticSource(int width, int height);

// The pitch of the synthetic tone during second s of the recording.
int syntheticToneHz(int64_t second);

// Opens a media file. Pictures are scaled to width x height; a width or
// height of 0 is replaced by the input's (made even). Null, with the reason in error, when the file
// has no video libavcodec can decode.
std::unique_ptr<MediaSource> openMediaFile(const std::string& path, int& width, int& height,
                                           int fps, std::string& error);

} // namespace corvexa::msdmux
