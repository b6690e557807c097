/*
 * Keeps a handful of player preferences in one QSettings store that every getter and setter
 * shares. Getters read the store at each call and turn missing or unknown values into a usable
 * default. Setters change the store in memory; QSettings writes it to disk later, or at sync().
 */
#include "player/ui/player_settings.h"

#include <QFileInfo>

namespace corvexa {

namespace {
// Values are stored under these names, so renaming one loses what users have saved.
const QString kSnapshotFolder = QStringLiteral("snapshots/folder");
const QString kSnapshotFormat = QStringLiteral("snapshots/format");
const QString kLastLayout = QStringLiteral("window/layout");
const QString kDeblocking = QStringLiteral("video/deblocking");
const QString kRecentFiles = QStringLiteral("recent/files");
} // namespace

PlayerSettings::PlayerSettings()
    : m_store(std::make_unique<QSettings>(QSettings::NativeFormat, QSettings::UserScope,
                                          QStringLiteral("Corvexa"), QStringLiteral("corvexa"))) {}

PlayerSettings::PlayerSettings(const QString& file)
    : m_store(std::make_unique<QSettings>(file, QSettings::IniFormat)) {}

PlayerSettings::~PlayerSettings() = default;

QString PlayerSettings::snapshotFolder() const {
    return m_store->value(kSnapshotFolder).toString();
}

void PlayerSettings::setSnapshotFolder(const QString& folder) {
    m_store->setValue(kSnapshotFolder, folder);
}

bool PlayerSettings::deblocking() const {
    return m_store->value(kDeblocking, false).toBool();
}

void PlayerSettings::setDeblocking(bool on) {
    m_store->setValue(kDeblocking, on);
}

SnapshotFormat PlayerSettings::snapshotFormat() const {
    // The match is exact: a missing key or "PNG" gives Jpeg.
    return m_store->value(kSnapshotFormat).toString() == QStringLiteral("png")
               ? SnapshotFormat::Png
               : SnapshotFormat::Jpeg;
}

void PlayerSettings::setSnapshotFormat(SnapshotFormat format) {
    m_store->setValue(kSnapshotFormat, format == SnapshotFormat::Png ? QStringLiteral("png")
                                                                     : QStringLiteral("jpeg"));
}

int PlayerSettings::lastLayout() const {
    // A stored 3, or text that is no number (toInt() gives 0), reads as 1.
    return m_store->value(kLastLayout, 1).toInt() == 4 ? 4 : 1;
}

void PlayerSettings::setLastLayout(int layout) {
    if (layout == lastLayout())
        return; // nothing written while nothing changes
    m_store->setValue(kLastLayout, layout == 4 ? 4 : 1);
}

QStringList PlayerSettings::recentFiles() const {
    QStringList files = m_store->value(kRecentFiles).toStringList();
    // A null QString equals an empty one, so blank entries go before the cap counts them.
    files.removeAll(QString());
    return files.mid(0, kMaxRecentFiles);
}

void PlayerSettings::addRecentFile(const QString& path) {
    // Made absolute so that a relative path matches its earlier entry; symbolic links are not
    // resolved.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    QStringList files = recentFiles();
    // Removing first moves a known path to the front; a ninth path pushes out the oldest.
    files.removeAll(absolute);
    files.prepend(absolute);
    m_store->setValue(kRecentFiles, files.mid(0, kMaxRecentFiles));
}

} // namespace corvexa
