/*
 * Keeps a copy of one picture and writes it to a file on request. The setters only store what
 * SaveSnapshot later reads, so they must run before the save they are meant to affect. The JPEG
 * writer and the popup are created on first need and kept for later saves.
 */
#include "player/snapshot/snapshot_saver.h"

#include "player/snapshot/picture_files.h"
#include "player/ui/snapshot_popup.h"
#include "player/ui/ui_messages.h"

#include <QDir>
#include <QFile>

#include <new>

namespace corvexa {

namespace {

const char kSaveFailedMessage[] = "保存文件失敗";

} // namespace

SnapShotDlg::SnapShotDlg() = default;
// Defined here because the header only forward-declares the popup and writer classes, and
// unique_ptr needs the complete types to delete them.
SnapShotDlg::~SnapShotDlg() = default;

void SnapShotDlg::SetPicture(const uint8_t* pixels, int width, int height, uint32_t seconds,
                             uint32_t milliseconds) {
    m_seconds = seconds;
    m_milliseconds = milliseconds;
    m_width = width;
    m_height = height;
    // Cleared before the checks, so an unusable picture also drops the previous one and
    // SaveSnapshot returns NoPicture instead of writing a stale image.
    m_picture.clear();
    if (!pixels || width <= 0 || height <= 0)
        return;
    // Widened before multiplying, so a large picture does not overflow int.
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
    // The writers take a byte path, so the name is converted to the encoding the file system
    // expects.
    const std::string path = QFile::encodeName(m_filePath).toStdString();
    if (png) {
        saved = writePngFile(path, m_picture.data(), m_width, m_height);
    } else {
        if (!m_jpeg)
            m_jpeg = std::make_unique<JpegFileWriter>();
        saved = m_jpeg->write(path, m_picture.data(), m_width, m_height);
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
