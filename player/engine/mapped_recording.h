// MappedRecording: a recording's bytes as the engine and the tools read them,
// mapped from the file rather than copied into memory.
//
// The file is mapped read-only, so only the pages the walk touches are read
// and they live in the page cache, shared by every panel that shows the same
// file. Readers may look at the one byte past the end of the data: the
// mapping is followed by zero bytes up to the next page, and when the file
// ends on a page boundary an anonymous zero page sits right after it.
//
// A file that shrinks while mapped (another program truncating it) would
// make a read of its lost pages raise SIGBUS. A process-wide handler catches
// a fault inside a registered recording mapping and puts a zero page over the
// faulting page, so the read sees zeros: no record magic, and the walk ends
// there as at the end of the data. The engine also re-checks the file's size
// on each second it enters (bytesInFile) and shortens its view to match.
//
// Bytes made in memory (the fuzz target, tests) go into an anonymous
// writable mapping of size + 1 bytes instead (allocate).
#pragma once

#include <cstdint>

namespace corvexa {

class MappedRecording {
public:
    MappedRecording() = default;
    ~MappedRecording();
    MappedRecording(MappedRecording&& other) noexcept;
    MappedRecording& operator=(MappedRecording&& other) noexcept;
    MappedRecording(const MappedRecording&) = delete;
    MappedRecording& operator=(const MappedRecording&) = delete;

    // Maps the first size bytes of the open regular file fd, read-only, with
    // a readable zero byte after them. The recording keeps its own duplicate
    // of fd for bytesInFile. False with errno set (ENOMEM: no address space).
    bool mapFile(int fd, uint64_t size);
    // Frees what was held and makes size + 1 zeroed, writable bytes. False
    // with errno set when they cannot be had.
    bool allocate(uint64_t size);
    // Unmaps, closes the file; empty afterwards.
    void reset();

    explicit operator bool() const { return m_base != nullptr; }
    const uint8_t* data() const { return m_base; }
    // Null unless the bytes came from allocate.
    uint8_t* writableData() const { return m_writable ? m_base : nullptr; }
    // The bytes the recording was mapped or allocated for (the spare byte not counted).
    uint64_t size() const { return m_size; }
    bool isFile() const { return m_fd >= 0; }

    // How many of size() bytes the file still holds now: its current size
    // when it has shrunk, else size(). size() for bytes not from a file.
    uint64_t bytesInFile() const;

    // Faults put right by the SIGBUS handler since the process started.
    static uint64_t zeroPagesPlaced();

private:
    uint8_t* m_base = nullptr;
    uint64_t m_size = 0;
    uint64_t m_mappedBytes = 0; // whole pages, the spare byte's included
    int m_fd = -1;
    bool m_writable = false;
};

} // namespace corvexa
