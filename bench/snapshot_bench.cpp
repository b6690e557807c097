// A snapshot of a 1920 x 1080 picture, encoded as JPEG and written to a file:
// the panel's snapshot object (TurboJPEG, quality 75, 4:2:0) against
// libjpeg-turbo's own encoder called directly (tjCompress2, the same settings)
// followed by one write of the result. Both write into the same temporary
// directory, removed at exit. A third line times a PNG snapshot of the same
// picture.
#include "player/snapshot/snapshot_saver.h"

#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <cstdio>
#include <cstring>
#include <vector>

namespace {

using namespace corvexa;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kQuality = 75; // the snapshots' quality

// A camera-like picture: smooth shading with some fine detail.
const std::vector<uint8_t>& picture() {
    static const std::vector<uint8_t> bgr = [] {
        std::vector<uint8_t> out(static_cast<size_t>(kWidth) * kHeight * 3);
        for (int y = 0; y < kHeight; ++y)
            for (int x = 0; x < kWidth; ++x) {
                uint8_t* p = &out[(static_cast<size_t>(y) * kWidth + x) * 3];
                const int detail = ((x * 7) ^ (y * 13)) & 15;
                p[0] = static_cast<uint8_t>(x / 8 + detail);
                p[1] = static_cast<uint8_t>(y / 5 + detail);
                p[2] = static_cast<uint8_t>((x + y) / 12 + detail);
            }
        return out;
    }();
    return bgr;
}

void BM_SnapshotSave1080(benchmark::State& state) {
    SnapShotDlg snapshot;
    const uint8_t device[] = "Bench";
    snapshot.SetNamePrefix(device, sizeof device);
    snapshot.SetPicture(picture().data(), kWidth, kHeight, 1704067200, 0);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (snapshot.SaveSnapshot(0, 0) != SnapShotDlg::Result::Saved) {
            state.SkipWithError("the snapshot was not saved");
            return;
        }
        bytes += static_cast<int64_t>(picture().size());
    }
    QFile::remove(snapshot.fileName());
    state.SetBytesProcessed(bytes);
}

void BM_TjCompress2Write1080(benchmark::State& state) {
    tjhandle compressor = tjInitCompress();
    unsigned char* jpeg = nullptr;
    unsigned long jpegSize = 0;
    int64_t bytes = 0;
    for (auto _ : state) {
        if (tjCompress2(compressor, picture().data(), kWidth, kWidth * 3, kHeight, TJPF_BGR, &jpeg,
                        &jpegSize, TJSAMP_420, kQuality, 0) != 0) {
            state.SkipWithError(tjGetErrorStr2(compressor));
            break;
        }
        std::FILE* file = std::fopen("tjcompress2.jpg", "wb");
        if (!file || std::fwrite(jpeg, 1, jpegSize, file) != jpegSize) {
            state.SkipWithError("the file was not written");
            if (file)
                std::fclose(file);
            break;
        }
        std::fclose(file);
        bytes += static_cast<int64_t>(picture().size());
    }
    tjFree(jpeg);
    tjDestroy(compressor);
    std::remove("tjcompress2.jpg");
    state.SetBytesProcessed(bytes);
}

void BM_SnapshotSavePng1080(benchmark::State& state) {
    SnapShotDlg snapshot;
    const uint8_t device[] = "Bench";
    snapshot.SetNamePrefix(device, sizeof device);
    snapshot.SetOutput(QString(), SnapshotFormat::Png);
    snapshot.SetPicture(picture().data(), kWidth, kHeight, 1704067200, 0);
    int64_t bytes = 0;
    for (auto _ : state) {
        if (snapshot.SaveSnapshot(0, 0) != SnapShotDlg::Result::Saved) {
            state.SkipWithError("the snapshot was not saved");
            return;
        }
        bytes += static_cast<int64_t>(picture().size());
    }
    QFile::remove(snapshot.fileName());
    state.SetBytesProcessed(bytes);
}

BENCHMARK(BM_SnapshotSave1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_TjCompress2Write1080)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_SnapshotSavePng1080)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // The confirmation popup is a widget: no screen is needed to show it.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    QTemporaryDir directory;
    if (!directory.isValid() || !QDir::setCurrent(directory.path())) {
        std::fprintf(stderr, "snapshot_bench: no temporary directory\n");
        return 1;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    QDir::setCurrent(QDir::tempPath());
    return 0;
}
