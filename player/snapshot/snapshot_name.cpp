/*
 * Builds a snapshot's file name from a prefix and a local time, and chooses the folder it goes to.
 * The folder rule works on three paths passed in; the overload without arguments supplies those of
 * the running process.
 */
#include "player/snapshot/snapshot_name.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

namespace corvexa {

QString deviceNameForFile(const uint8_t* bytes, size_t maxLength) {
    return QString::fromStdString(deviceNameForFileUtf8(bytes, maxLength));
}

QString snapshotFileName(const QString& prefix, int64_t seconds, const char* extension) {
    time_t when = seconds > 0 ? static_cast<time_t>(seconds) : std::time(nullptr);
    struct tm local {};
    // localtime_r fills the caller's own struct, so other threads converting times cannot
    // overwrite it.
    localtime_r(&when, &local);
    // The prefix is appended as it is, never used as a format.
    return prefix +
           QString::asprintf("_%04d%02d%02d_%02d%02d%02d.", local.tm_year + 1900, local.tm_mon + 1,
                             local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec) +
           QString::fromLatin1(extension);
}

QString defaultSnapshotFolder(const QString& current, const QString& home,
                              const QString& pictures) {
    // Canonical paths resolve symbolic links, so a current directory that reaches home through a
    // link still counts as home and falls through to the pictures folder.
    const QFileInfo here(current);
    if (!current.isEmpty() && here.isDir() && here.isWritable() &&
        here.canonicalFilePath() != QFileInfo(home).canonicalFilePath())
        return current;
    const QString base =
        pictures.isEmpty() ? QDir(home).filePath(QStringLiteral("Pictures")) : pictures;
    const QString folder = QDir(base).filePath(QStringLiteral("Corvexa"));
    QDir().mkpath(folder); // a failure shows when the snapshot cannot be written
    return folder;
}

QString defaultSnapshotFolder() {
    return defaultSnapshotFolder(
        QDir::currentPath(), QDir::homePath(),
        QStandardPaths::writableLocation(QStandardPaths::PicturesLocation));
}

} // namespace corvexa
