#include "player/snapshot/picture_files.h"

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace corvexa {

namespace {

// The settings Qt's JPEG writer used for snapshots before: quality 75 and
// 4:2:0 chroma, so files keep their size and look.
constexpr int kJpegQuality = 75;
constexpr int kJpegSubsampling = TJSAMP_420;

// zlib's fastest level and one filter for every row (each row minus the row
// above): snapshots are taken while the picture plays. Trying every filter on
// every row made files hardly smaller and took about five times as long.
constexpr int kPngCompressionLevel = 1;
constexpr int kPngFilter = SPNG_FILTER_CHOICE_UP;

bool writeWholeFile(const std::string& path, const void* bytes, size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

JpegFileWriter::~JpegFileWriter() {
    tjFree(m_jpeg);
    if (m_handle)
        tjDestroy(static_cast<tjhandle>(m_handle));
}

bool JpegFileWriter::write(const std::string& path, const uint8_t* bgr, int width, int height) {
    if (!m_handle)
        m_handle = tjInitCompress();
    if (!m_handle)
        return false;
    unsigned long size = m_capacity;
    if (tjCompress2(static_cast<tjhandle>(m_handle), bgr, width, width * 3, height, TJPF_BGR,
                    &m_jpeg, &size, kJpegSubsampling, kJpegQuality, 0) != 0)
        return false;
    m_capacity = std::max(m_capacity, size);
    return writeWholeFile(path, m_jpeg, size);
}

bool writePngFile(const std::string& path, const uint8_t* bgr, int width, int height) {
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    std::vector<uint8_t> rgb(bytes);
    for (size_t k = 0; k + 2 < bytes; k += 3) {
        rgb[k] = bgr[k + 2];
        rgb[k + 1] = bgr[k + 1];
        rgb[k + 2] = bgr[k];
    }
    spng_ctx* context = spng_ctx_new(SPNG_CTX_ENCODER);
    if (!context)
        return false;
    spng_ihdr header = {};
    header.width = static_cast<uint32_t>(width);
    header.height = static_cast<uint32_t>(height);
    header.bit_depth = 8;
    header.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    bool ok =
        spng_set_option(context, SPNG_ENCODE_TO_BUFFER, 1) == 0 &&
        spng_set_option(context, SPNG_IMG_COMPRESSION_LEVEL, kPngCompressionLevel) == 0 &&
        spng_set_option(context, SPNG_FILTER_CHOICE, kPngFilter) == 0 &&
        spng_set_ihdr(context, &header) == 0 &&
        spng_encode_image(context, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0;
    size_t size = 0;
    int error = 0;
    void* png = ok ? spng_get_png_buffer(context, &size, &error) : nullptr;
    ok = png && error == 0 && writeWholeFile(path, png, size);
    std::free(png);
    spng_ctx_free(context);
    return ok;
}

} // namespace corvexa
