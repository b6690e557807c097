// Loading a .msd recording: the file is mapped read-only (MappedRecording),
// with a readable zero byte after its last one, checked for the file magic,
// and its total duration is computed from the last second record. No Qt
// here: the outcome (message, icon, player state, labels) goes back to the
// caller, which shows it.
#pragma once

#include "player/engine/engine_interfaces.h"
#include "player/engine/mapped_recording.h"
#include "player/engine/recording_format.h"

#include <array>
#include <cstdint>
#include <string>

namespace corvexa {

enum class MessageIcon { None, Error };

// The messages a failed load shows (with the error icon).
inline constexpr const char* kMessageOpenFailed = "對不起，打開文件失敗！";
inline constexpr const char* kMessageNoMemory =
    "對不起，系統內存資源不足，不能播放文件，請清理內存，再重新嘗試！";
inline constexpr const char* kMessageReadFailed = "對不起，文件讀取失敗，不能播放！";
inline constexpr const char* kMessageWrongVersion = "對不起，文件版本不正確，不能播放！";

// Where the loader puts the file's bytes: the engine's recording.
class RecordingStore {
public:
    virtual ~RecordingStore() = default;
    // Frees any previous recording and takes this one (the file mapped, size()
    // bytes plus a readable zero byte), with a data length of 0.
    virtual void adoptRecording(MappedRecording recording) = 0;
    // Marks the whole file as valid: data length and total size both become fileSize.
    virtual void setLoaded(uint64_t fileSize) = 0;
};

// A recording as the engine keeps it, for tools and tests.
class LoadedRecording final : public RecordingStore {
public:
    void adoptRecording(MappedRecording recording) override;
    void setLoaded(uint64_t fileSize) override;
    // Unmaps the recording; all sizes become 0.
    void clear();

    const uint8_t* data() const { return m_bytes.data(); }
    // Bytes readers may look at: the file and the zero byte after it.
    uint64_t capacity() const { return m_bytes ? m_bytes.size() + 1 : 0; }
    uint64_t dataLength() const { return m_dataLength; }
    uint64_t totalSize() const { return m_totalSize; }
    // The valid bytes: readers never look past dataLength.
    RecordingView view() const { return {m_bytes.data(), m_dataLength}; }

private:
    MappedRecording m_bytes;
    uint64_t m_dataLength = 0; // bytes valid for readers
    uint64_t m_totalSize = 0;  // the file size, for positions in per cent
};

struct LoadOutcome {
    bool loaded = false;
    std::string message; // empty when the load succeeded
    MessageIcon icon = MessageIcon::None;
    int32_t playerState = kPlayerNoFile; // the panel's state afterwards
    std::string fileName;                // for the file-name label, set when loaded
    TotalDuration duration;
    std::string timeLabel; // "00:00/mm:ss" or "00:00:00/hh:mm:ss" when loaded
    uint64_t fileSize = 0;
    std::array<uint8_t, kHeaderCopySize> headerCopy{}; // the first 88 header bytes
};

// Maps the file at path into store. The caller has already stopped the
// engine thread and reset playback; the store frees its previous recording
// when it takes the new one. After a failure past the mapping the store keeps
// the new recording with a data length of 0. No address space for the
// mapping gives the memory message; a file that is shorter than its size
// once mapped (truncated meanwhile) the read message. A file shorter than
// the 492-byte header is refused with the version message.
LoadOutcome LoadRecording(const std::string& path, RecordingStore& store);

// The duration from the header's last-second offset: 0:0:0 unless that offset
// lies in (0, fileSize - 44), holds a record magic, and its time is not before
// the start time.
TotalDuration computeTotalDuration(const uint8_t* data, uint64_t fileSize);

// "00:00/%02d:%02d" without hours, else "00:00:00/%02d:%02d:%02d".
std::string formatLoadTimeLabel(const TotalDuration& d);

} // namespace corvexa
