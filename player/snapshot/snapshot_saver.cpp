#include "player/snapshot/snapshot_saver.h"

#include "player/ui/snapshot_popup.h"
#include "player/ui/ui_messages.h"

#include <QDir>
#include <QFile>

#include <spng.h>
#include <turbojpeg.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace corvexa {

namespace {

const char kSaveFailedMessage[] = "保存文件失敗";

// The settings Qt's JPEG writer used for snapshots before: quality 75 and
// 4:2:0 chroma, so files keep their size and look.
constexpr int kJpegQuality = 75;
constexpr int kJpegSubsampling = TJSAMP_420;

// zlib's fastest level and one filter for every row (each row minus the row
// above): snapshots are taken while the picture plays. Trying every filter on
// every row made files hardly smaller and took about five times as long.
constexpr int kPngCompressionLevel = 1;
constexpr int kPngFilter = SPNG_FILTER_CHOICE_UP;

bool writeWholeFile(const QString& path, const void* bytes, size_t size) {
    std::FILE* file = std::fopen(QFile::encodeName(path).constData(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes, 1, size, file) == size;
    return std::fclose(file) == 0 && written;
}

} // namespace

// libjpeg-turbo's compressor and its output buffer, kept from one snapshot to
// the next (the buffer grows to the largest picture).
class SnapShotDlg::JpegEncoder {
public:
    ~JpegEncoder() {
        tjFree(m_jpeg);
        if (m_handle)
            tjDestroy(m_handle);
    }
    bool write(const QString& path, const uint8_t* bgr, int width, int height) {
        if (!m_handle)
            m_handle = tjInitCompress();
        if (!m_handle)
            return false;
        unsigned long size = m_capacity;
        if (tjCompress2(m_handle, bgr, width, width * 3, height, TJPF_BGR, &m_jpeg, &size,
                        kJpegSubsampling, kJpegQuality, 0) != 0)
            return false;
        m_capacity = std::max(m_capacity, size);
        return writeWholeFile(path, m_jpeg, size);
    }

private:
    tjhandle m_handle = nullptr;
    unsigned char* m_jpeg = nullptr; // allocated by tjCompress2, reused while large enough
    unsigned long m_capacity = 0;
};

namespace {

// Packed BGR rows as an 8-bit RGB PNG through libspng.
bool writePng(const QString& path, const std::vector<uint8_t>& bgr, int width, int height) {
    std::vector<uint8_t> rgb(bgr.size());
    for (size_t k = 0; k + 2 < bgr.size(); k += 3) {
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

} // namespace

SnapShotDlg::SnapShotDlg() = default;
SnapShotDlg::~SnapShotDlg() = default;

void SnapShotDlg::SetPicture(const uint8_t* pixels, int width, int height, uint32_t seconds,
                             uint32_t milliseconds) {
    m_seconds = seconds;
    m_milliseconds = milliseconds;
    m_width = width;
    m_height = height;
    m_picture.clear();
    if (!pixels || width <= 0 || height <= 0)
        return;
    const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 3;
    try {
        m_picture.assign(pixels, pixels + bytes);
    } catch (const std::bad_alloc&) {
        m_picture.clear(); // no copy: the next save does nothing
    }
}

void SnapShotDlg::SetOutput(const QString& folder, SnapshotFormat format) {
    m_folder = folder;
    m_format = format;
}

void SnapShotDlg::SetNamePrefix(const uint8_t* deviceName, size_t maxLength) {
    m_namePrefix = deviceNameForFile(deviceName, maxLength);
}

SnapShotDlg::Result SnapShotDlg::SaveSnapshot(int x, int y) {
    if (m_picture.empty())
        return Result::NoPicture;
    const bool png = m_format == SnapshotFormat::Png;
    m_fileName = snapshotFileName(m_namePrefix, m_seconds, png ? "png" : "jpg");
    // A chosen folder that has gone is not made again: the failure shows.
    const QString folder = m_folder.isEmpty() ? defaultSnapshotFolder() : m_folder;
    m_filePath = QDir(folder).filePath(m_fileName);

    bool saved = false;
    if (png) {
        saved = writePng(m_filePath, m_picture, m_width, m_height);
    } else {
        if (!m_jpeg)
            m_jpeg = std::make_unique<JpegEncoder>();
        saved = m_jpeg->write(m_filePath, m_picture.data(), m_width, m_height);
    }
    if (!saved) {
        showMessage(nullptr, BoxIcon::None, QString::fromUtf8(kSaveFailedMessage));
        return Result::Failed;
    }
    if (!m_popup)
        m_popup = std::make_unique<CDlgSnapshotStatus>();
    m_popup->ShowStatus(m_fileName + QStringLiteral(" 保存"), x, y,
                        QDir::toNativeSeparators(QDir(folder).absolutePath()));
    return Result::Saved;
}

} // namespace corvexa
