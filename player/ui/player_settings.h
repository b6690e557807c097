// The player's settings, kept with QSettings in the user's XDG configuration
// folder ($XDG_CONFIG_HOME/Corvexa/corvexa.conf): the snapshot folder and
// format, the last layout and the recent recordings. GUI thread only.
#pragma once

#include "player/snapshot/snapshot_saver.h"

#include <QSettings>
#include <QString>
#include <QStringList>

#include <memory>

namespace corvexa {

class PlayerSettings final {
public:
    static constexpr int kMaxRecentFiles = 8;

    // The user's settings file.
    PlayerSettings();
    // A settings file of its own (tests, tools).
    explicit PlayerSettings(const QString& file);
    ~PlayerSettings();
    PlayerSettings(const PlayerSettings&) = delete;
    PlayerSettings& operator=(const PlayerSettings&) = delete;

    // Empty: defaultSnapshotFolder() at each snapshot.
    QString snapshotFolder() const;
    void setSnapshotFolder(const QString& folder);
    SnapshotFormat snapshotFormat() const;
    void setSnapshotFormat(SnapshotFormat format);
    // 1 or 4; 1 when never set.
    // The camera record stream's post-filter (smoother block edges, pictures
    // no longer exactly what the stream codes); off by default.
    bool deblocking() const;
    void setDeblocking(bool on);

    int lastLayout() const;
    void setLastLayout(int layout);
    // Newest first, each path once, at most kMaxRecentFiles.
    QStringList recentFiles() const;
    void addRecentFile(const QString& path);

    QString fileName() const { return m_store->fileName(); }
    void sync() { m_store->sync(); }

private:
    std::unique_ptr<QSettings> m_store;
};

} // namespace corvexa
