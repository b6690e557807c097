#include "player/engine/recording_loader.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvexa {

void LoadedRecording::adoptRecording(MappedRecording recording) {
    clear();
    m_bytes = std::move(recording);
}

void LoadedRecording::setLoaded(uint64_t fileSize) {
    m_dataLength = m_bytes ? std::min(fileSize, m_bytes.size()) : 0;
    m_totalSize = fileSize;
}

void LoadedRecording::clear() {
    m_bytes.reset();
    m_dataLength = 0;
    m_totalSize = 0;
}

namespace {

// An open file descriptor, closed when the handle goes (the mapping keeps
// its own duplicate).
class FileHandle {
public:
    explicit FileHandle(int fd) : m_fd(fd) {}
    ~FileHandle() { close(); }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    int fd() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    void close() {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = -1;
    }

private:
    int m_fd;
};

LoadOutcome refused(const char* message) {
    LoadOutcome out;
    out.message = message;
    out.icon = MessageIcon::Error;
    return out;
}

// Opens path for binary reading. Only regular files count: a directory or a
// device opens on this platform but is no recording to read in one go. The
// open does not block, so a named pipe with no writer cannot hang the
// user-interface thread before it is turned away.
int openRegularFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat st;
    if (fd >= 0 && (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The size by seeking to the end; negative when the file will not tell.
int64_t fileSizeBySeeking(int fd) {
    const off_t size = lseek(fd, 0, SEEK_END);
    if (size < 0 || lseek(fd, 0, SEEK_SET) != 0)
        return -1;
    return size;
}

// The file's size now, by its descriptor; negative when it will not tell.
int64_t currentFileSize(int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0)
        return -1;
    return st.st_size;
}

} // namespace

TotalDuration computeTotalDuration(const uint8_t* data, uint64_t fileSize) {
    TotalDuration d;
    if (fileSize < kRecordingHeaderSize)
        return d;
    const uint32_t last = loadLe32(data + header_field::kLastSecond);
    if (last == 0 || fileSize <= kSecondRecordSize || last >= fileSize - kSecondRecordSize)
        return d;
    if (loadLe32(data + last) != kRecordMagic)
        return d;
    const uint32_t lastTime = loadLe32(data + last + second_field::kTime);
    const uint32_t startTime = loadLe32(data + header_field::kStartTime);
    if (lastTime < startTime)
        return d;
    const uint64_t seconds = uint64_t{lastTime} - startTime + 1;
    d.hours = static_cast<int>(seconds / 3600);
    d.minutes = static_cast<int>(seconds % 3600 / 60);
    d.seconds = static_cast<int>(seconds % 60);
    return d;
}

std::string formatLoadTimeLabel(const TotalDuration& d) {
    char text[64];
    if (d.hours == 0)
        std::snprintf(text, sizeof text, "00:00/%02d:%02d", d.minutes, d.seconds);
    else
        std::snprintf(text, sizeof text, "00:00:00/%02d:%02d:%02d", d.hours, d.minutes, d.seconds);
    return text;
}

LoadOutcome LoadRecording(const std::string& path, RecordingStore& store) {
    FileHandle file(openRegularFile(path));
    if (!file)
        return refused(kMessageOpenFailed);

    const int64_t size = fileSizeBySeeking(file.fd());
    if (size < 0)
        return refused(kMessageReadFailed);
    const uint64_t fileSize = static_cast<uint64_t>(size);

    MappedRecording recording;
    if (!recording.mapFile(file.fd(), fileSize))
        return refused(errno == ENOMEM ? kMessageNoMemory : kMessageReadFailed);
    // A file cut short between taking its size and mapping it has lost bytes
    // the mapping promises; refuse it as a failed read.
    if (currentFileSize(file.fd()) < size)
        return refused(kMessageReadFailed);
    file.close();
    const uint8_t* buffer = recording.data();
    store.adoptRecording(std::move(recording));

    // Too short for the header, a recording can never play: refuse it like a
    // wrong version rather than read header fields that are not there.
    if (fileSize < kRecordingHeaderSize || loadLe32(buffer) != kFileMagic)
        return refused(kMessageWrongVersion);

    store.setLoaded(fileSize);
    LoadOutcome out;
    out.loaded = true;
    out.playerState = kPlayerLoaded;
    out.fileName = path;
    out.fileSize = fileSize;
    std::copy_n(buffer, kHeaderCopySize, out.headerCopy.begin());
    out.duration = computeTotalDuration(buffer, fileSize);
    out.timeLabel = formatLoadTimeLabel(out.duration);
    return out;
}

} // namespace corvexa
