#include "player/engine/mapped_recording.h"

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <fcntl.h>
#include <mutex>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace corvexa {

namespace {

// --- The SIGBUS guard ----------------------------------------------------------
//
// The address ranges of file mappings, read by the signal handler. Plain
// atomics in a fixed table: the handler may take no lock and allocate
// nothing. A slot is live while its begin is not 0; registering sets the end
// before the begin, unregistering clears the begin first.

constexpr int kGuardSlots = 64; // four panels, the tools and tests' own recordings

struct GuardSlot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
};

GuardSlot g_slots[kGuardSlots];
std::mutex g_slotsLock; // serialises registering and unregistering only
std::atomic<uint64_t> g_zeroPages{0};
struct sigaction g_previousBusAction;
std::once_flag g_handlerInstalled;

uintptr_t pageSize() {
    static const uintptr_t size = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
    return size;
}

bool insideRecording(uintptr_t address) {
    for (const GuardSlot& slot : g_slots) {
        const uintptr_t begin = slot.begin.load(std::memory_order_acquire);
        if (begin != 0 && address >= begin && address < slot.end.load(std::memory_order_acquire))
            return true;
    }
    return false;
}

void forwardToPreviousHandler(int signal, siginfo_t* info, void* context) {
    const struct sigaction& previous = g_previousBusAction;
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
            return;
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN) {
        previous.sa_handler(signal);
        return;
    }
    // No handler before ours: the default action, taken when the faulting
    // instruction runs again on return.
    struct sigaction fallback = {};
    fallback.sa_handler = SIG_DFL;
    sigemptyset(&fallback.sa_mask);
    sigaction(SIGBUS, &fallback, nullptr);
}

void onBusError(int signal, siginfo_t* info, void* context) {
    const int savedErrno = errno;
    const uintptr_t address = reinterpret_cast<uintptr_t>(info->si_addr);
    if (info->si_code == BUS_ADRERR && insideRecording(address)) {
        // The file lost the page under this address: read zeros from now on.
        void* page = reinterpret_cast<void*>(address & ~(pageSize() - 1));
        if (mmap(page, pageSize(), PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0) !=
            MAP_FAILED) {
            g_zeroPages.fetch_add(1, std::memory_order_relaxed);
            errno = savedErrno;
            return;
        }
    }
    errno = savedErrno;
    forwardToPreviousHandler(signal, info, context);
}

void installHandler() {
    struct sigaction action = {};
    action.sa_sigaction = onBusError;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGBUS, &action, &g_previousBusAction);
}

void guardRange(const uint8_t* begin, uint64_t bytes) {
    std::call_once(g_handlerInstalled, installHandler);
    std::lock_guard lock(g_slotsLock);
    for (GuardSlot& slot : g_slots) {
        if (slot.begin.load(std::memory_order_relaxed) == 0) {
            slot.end.store(reinterpret_cast<uintptr_t>(begin) + bytes, std::memory_order_release);
            slot.begin.store(reinterpret_cast<uintptr_t>(begin), std::memory_order_release);
            return;
        }
    }
    // More recordings open than slots: this one plays unguarded (a truncation
    // while it plays ends the process as it would without the guard).
}

void unguardRange(const uint8_t* begin) {
    std::lock_guard lock(g_slotsLock);
    for (GuardSlot& slot : g_slots) {
        if (slot.begin.load(std::memory_order_relaxed) == reinterpret_cast<uintptr_t>(begin)) {
            slot.begin.store(0, std::memory_order_release);
            slot.end.store(0, std::memory_order_release);
            return;
        }
    }
}

// size + 1 bytes rounded up to whole pages, or 0 when that does not fit the
// address space.
uint64_t pagesFor(uint64_t size) {
    const uint64_t page = pageSize();
    if (size >= SIZE_MAX - page)
        return 0;
    return (size + 1 + page - 1) / page * page;
}

} // namespace

MappedRecording::~MappedRecording() {
    reset();
}

MappedRecording::MappedRecording(MappedRecording&& other) noexcept
    : m_base(std::exchange(other.m_base, nullptr)), m_size(std::exchange(other.m_size, 0)),
      m_mappedBytes(std::exchange(other.m_mappedBytes, 0)), m_fd(std::exchange(other.m_fd, -1)),
      m_writable(std::exchange(other.m_writable, false)) {}

MappedRecording& MappedRecording::operator=(MappedRecording&& other) noexcept {
    if (this != &other) {
        reset();
        m_base = std::exchange(other.m_base, nullptr);
        m_size = std::exchange(other.m_size, 0);
        m_mappedBytes = std::exchange(other.m_mappedBytes, 0);
        m_fd = std::exchange(other.m_fd, -1);
        m_writable = std::exchange(other.m_writable, false);
    }
    return *this;
}

bool MappedRecording::mapFile(int fd, uint64_t size) {
    reset();
    const uint64_t total = pagesFor(size);
    if (total == 0) {
        errno = ENOMEM;
        return false;
    }
    // Reserve the whole range as zero pages first, then lay the file over its
    // start: the spare byte reads 0 whether the file ends inside a page (the
    // kernel zero-fills the rest of that page) or on a page boundary (the
    // reserved zero page after it).
    void* area =
        mmap(nullptr, total, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (area == MAP_FAILED)
        return false;
    if (size > 0 && mmap(area, size, PROT_READ, MAP_PRIVATE | MAP_FIXED, fd, 0) == MAP_FAILED) {
        const int error = errno;
        munmap(area, total);
        errno = error;
        return false;
    }
    const int ownFd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (ownFd < 0) {
        const int error = errno;
        munmap(area, total);
        errno = error;
        return false;
    }
    m_base = static_cast<uint8_t*>(area);
    m_size = size;
    m_mappedBytes = total;
    m_fd = ownFd;
    guardRange(m_base, m_mappedBytes);
    return true;
}

bool MappedRecording::allocate(uint64_t size) {
    reset();
    const uint64_t total = pagesFor(size);
    if (total == 0) {
        errno = ENOMEM;
        return false;
    }
    void* area = mmap(nullptr, total, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (area == MAP_FAILED)
        return false;
    m_base = static_cast<uint8_t*>(area);
    m_size = size;
    m_mappedBytes = total;
    m_writable = true;
    return true;
}

void MappedRecording::reset() {
    if (m_base) {
        if (m_fd >= 0)
            unguardRange(m_base);
        munmap(m_base, m_mappedBytes);
    }
    if (m_fd >= 0)
        close(m_fd);
    m_base = nullptr;
    m_size = 0;
    m_mappedBytes = 0;
    m_fd = -1;
    m_writable = false;
}

uint64_t MappedRecording::bytesInFile() const {
    struct stat st;
    if (m_fd < 0 || fstat(m_fd, &st) != 0 || st.st_size < 0)
        return m_size;
    const uint64_t now = static_cast<uint64_t>(st.st_size);
    return now < m_size ? now : m_size;
}

uint64_t MappedRecording::zeroPagesPlaced() {
    return g_zeroPages.load(std::memory_order_relaxed);
}

} // namespace corvexa
