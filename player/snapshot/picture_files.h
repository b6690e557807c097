// Pictures of packed BGR rows (width * 3 bytes each, top row first) written
// as JPEG (libjpeg-turbo's TurboJPEG, quality 75, 4:2:0: the player's
// snapshot settings) or lossless PNG (libspng, zlib's fastest level). No Qt:
// the window's snapshots and corvexa-cli write through the same code.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace corvexa {

// The TurboJPEG compressor and its output buffer, kept from one picture to the
// next (the buffer grows to the largest picture).
class JpegFileWriter {
public:
    JpegFileWriter() = default;
    ~JpegFileWriter();
    JpegFileWriter(const JpegFileWriter&) = delete;
    JpegFileWriter& operator=(const JpegFileWriter&) = delete;

    // False when the picture could not be compressed or the file written.
    bool write(const std::string& path, const uint8_t* bgr, int width, int height);

private:
    void* m_handle = nullptr;        // tjhandle
    unsigned char* m_jpeg = nullptr; // allocated by tjCompress2, reused while large enough
    unsigned long m_capacity = 0;
};

// An 8-bit RGB PNG; false when it could not be encoded or written.
bool writePngFile(const std::string& path, const uint8_t* bgr, int width, int height);

} // namespace corvexa
