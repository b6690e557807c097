// Opening a 2 GiB recording in a panel until its first picture is decoded,
// against reading the same file once with cat-like sequential reads. The
// recording is msdmux's 1280 x 720 H.264 recording with its seconds repeated
// up to 2 GiB, written once into the temporary directory and read once before
// the timings (both sides see a warm page cache); it is removed at exit. The
// panel's line also reports the process's resident memory after the first
// picture (resident_MiB): the file is mapped, not read in.
#include "bench/recording720.h"
#include "player/engine/engine_null_parts.h"
#include "player/engine/video_decoders.h"
#include "player/engine/virtual_clock.h"
#include "player/panel/panel_session.h"
#include "tests/tools/recording_payloads.h"
#include "tools/msdwriter/msd_repeat.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

using namespace corvexa;

constexpr uint64_t kTargetSize = (uint64_t{2} << 30) - 1; // what 32-bit links reach
constexpr int kSourceSeconds = 20;

uint64_t readLikeCat(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return 0;
    static std::vector<char> chunk(128 * 1024);
    uint64_t total = 0;
    ssize_t got;
    while ((got = read(fd, chunk.data(), chunk.size())) > 0)
        total += static_cast<uint64_t>(got);
    close(fd);
    return total;
}

double residentMiB() {
    std::ifstream statm("/proc/self/statm");
    uint64_t size = 0, resident = 0;
    statm >> size >> resident;
    return double(resident * static_cast<uint64_t>(sysconf(_SC_PAGESIZE))) / double(1 << 20);
}

std::string generatedPath; // removed at exit

const std::string& bigRecording() {
    static const std::string path = [] {
        const std::string source = bench::makeRecording720(MSDMUX_PATH, "", kSourceSeconds);
        if (source.empty())
            return std::string();
        const std::string p = (std::filesystem::temp_directory_path() /
                               ("recording_open_bench_" + std::to_string(getpid()) + ".msd"))
                                  .string();
        generatedPath = p;
        const std::vector<uint8_t> bytes = testing_tools::readFile(source);
        if (msd::writeRepeatedRecording(bytes, p, kTargetSize).bytes == 0)
            return std::string();
        readLikeCat(p); // warm the page cache
        return p;
    }();
    return path;
}

// A panel without a screen that says when its first picture has been decoded.
class FirstPicturePanel final : public IPanelView, public NullEngineObserver, public IPictureSink {
public:
    FirstPicturePanel() {
        m_session.setPictureObserver(this);
        CCorvexa& engine = m_session.engine();
        engine.setObserver(this);
        engine.setDiagnosticsToStdout(false);
        engine.setVideoDecoderFactory(&libavVideoDecoderFactory());
        engine.setClock(m_clock, m_clock);
    }
    ~FirstPicturePanel() override { m_session.engine().StopThread(); }

    // Opens path and plays it until its first picture; false when it did not open.
    bool openToFirstPicture(const std::string& path) {
        {
            std::lock_guard guard(m_lock);
            m_pictures = 0;
        }
        if (!m_session.Open(path))
            return false;
        m_session.Play();
        std::unique_lock wait(m_lock);
        m_changed.wait(wait, [this] { return m_pictures > 0; });
        return true;
    }
    void stop() { m_session.Stop(); }

    void post(std::function<void()>) override {}
    void showSliderPosition(int) override {}
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string&) override {}
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {}
    void showMessage(MessageIcon, const std::string&) override {}
    bool saveSnapshot(const SnapshotPicture&) override { return false; }
    void stopped() override {}

    bool OnDecodedPicture(const PictureDescriptor&, uint32_t, uint32_t) override {
        std::lock_guard guard(m_lock);
        ++m_pictures;
        m_changed.notify_all();
        return true;
    }

private:
    VirtualClock m_clock;
    std::mutex m_lock;
    std::condition_variable m_changed;
    uint64_t m_pictures = 0; // under m_lock
    PanelSession m_session{*this, std::make_unique<uint8_t[]>(kPictureBufferSize)};
};

void BM_OpenToFirstPicture2GiB(benchmark::State& state) {
    const std::string& path = bigRecording();
    if (path.empty()) {
        state.SkipWithError("the recording was not written");
        return;
    }
    FirstPicturePanel panel;
    double resident = 0;
    for (auto _ : state) {
        if (!panel.openToFirstPicture(path)) {
            state.SkipWithError("the recording did not open");
            return;
        }
        state.PauseTiming();
        resident = residentMiB();
        panel.stop();
        state.ResumeTiming();
    }
    state.counters["resident_MiB"] = resident;
}

void BM_CatRead2GiB(benchmark::State& state) {
    const std::string& path = bigRecording();
    if (path.empty()) {
        state.SkipWithError("the recording was not written");
        return;
    }
    uint64_t bytes = 0;
    for (auto _ : state)
        bytes += readLikeCat(path);
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

BENCHMARK(BM_OpenToFirstPicture2GiB)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CatRead2GiB)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!generatedPath.empty())
        std::filesystem::remove(generatedPath);
    return 0;
}
