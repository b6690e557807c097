#include "player/snapshot/snapshot_saver.h"

#include "player/ui/snapshot_popup.h"
#include "player/ui/ui_messages.h"

#include <QDir>
#include <QImage>
#include <QImageWriter>

#include <cstring>
#include <new>

namespace corvexa {

namespace {
const char kSaveFailedMessage[] = "保存文件失敗";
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

QByteArray jpegWriterFormat() {
    const QByteArray mime("image/jpeg");
    for (const QByteArray& type : QImageWriter::supportedMimeTypes()) {
        if (type == mime) {
            const QList<QByteArray> formats = QImageWriter::imageFormatsForMimeType(mime);
            return formats.isEmpty() ? QByteArray() : formats.first();
        }
    }
    return {};
}

SnapShotDlg::Result SnapShotDlg::SaveSnapshot(int x, int y) {
    if (m_picture.empty())
        return Result::NoPicture;
    const bool png = m_format == SnapshotFormat::Png;
    m_fileName = snapshotFileName(m_namePrefix, m_seconds, png ? "png" : "jpg");
    // A chosen folder that has gone is not made again: the failure shows.
    const QString folder = m_folder.isEmpty() ? defaultSnapshotFolder() : m_folder;
    m_filePath = QDir(folder).filePath(m_fileName);

    // Rows are exactly width * 3 bytes; the image pads its own rows.
    QImage image(m_width, m_height, QImage::Format_BGR888);
    const size_t rowBytes = static_cast<size_t>(m_width) * 3;
    for (int row = 0; row < m_height; ++row)
        std::memcpy(image.scanLine(row), m_picture.data() + row * rowBytes, rowBytes);

    const QByteArray format = png ? QByteArray("png") : jpegWriterFormat();
    bool saved = false;
    if (!format.isEmpty()) {
        QImageWriter writer(m_filePath, format);
        saved = writer.write(image);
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
