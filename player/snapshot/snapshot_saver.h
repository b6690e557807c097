// The snapshot object of a panel: keeps its own copy of the picture on
// screen, writes it as a JPEG file (libjpeg-turbo's TurboJPEG API) or a
// lossless PNG file (libspng) named after the device
// and the frame's local time into the snapshot folder, and confirms with a
// popup that names the file and the folder.
#pragma once

#include "player/snapshot/snapshot_name.h"

#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

namespace corvexa {

class CDlgSnapshotStatus;
class JpegFileWriter;

enum class SnapshotFormat { Jpeg, Png };

class SnapShotDlg final {
public:
    enum class Result { NoPicture, Saved, Failed };

    SnapShotDlg();
    ~SnapShotDlg();
    SnapShotDlg(const SnapShotDlg&) = delete;
    SnapShotDlg& operator=(const SnapShotDlg&) = delete;

    // Copies a picture of packed BGR rows (width * 3 bytes each, top row
    // first). Called by the panel under its picture lock.
    void SetPicture(const uint8_t* pixels, int width, int height, uint32_t seconds,
                    uint32_t milliseconds);
    // The device name as stored in the recording header (NUL-terminated,
    // at most maxLength bytes).
    void SetNamePrefix(const uint8_t* deviceName, size_t maxLength);
    // Where and how the next snapshots are written; an empty folder stands
    // for defaultSnapshotFolder() at the time of each save.
    void SetOutput(const QString& folder, SnapshotFormat format);
    // Writes the file and shows the popup with its top-left corner at the
    // screen point (x, y); a failure shows "保存文件失敗".
    Result SaveSnapshot(int x, int y);

    const QString& fileName() const { return m_fileName; }
    // The folder and file of the last save.
    const QString& filePath() const { return m_filePath; }
    SnapshotFormat format() const { return m_format; }
    const QString& namePrefix() const { return m_namePrefix; }
    bool hasPicture() const { return !m_picture.empty(); }
    // The popup, once the first save has created it.
    CDlgSnapshotStatus* popup() const { return m_popup.get(); }

private:
    std::vector<uint8_t> m_picture;
    int64_t m_seconds = 0;
    uint32_t m_milliseconds = 0;
    int m_width = 0;
    int m_height = 0;
    QString m_fileName;
    QString m_filePath;
    QString m_namePrefix;
    QString m_folder;
    SnapshotFormat m_format = SnapshotFormat::Jpeg;
    std::unique_ptr<CDlgSnapshotStatus> m_popup;
    std::unique_ptr<JpegFileWriter> m_jpeg; // made at the first JPEG save
};

} // namespace corvexa
