// Peak resident memory of four panels playing four recordings to the end:
// the engines, their recording buffers, the real decoders and the picture
// buffers, as in the player, without Qt. Prints what the process holds at
// each step so the peak can be explained.
//   four_panels_memory A.msd B.msd C.msd D.msd
#include "bench/four_panels.h"

#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

namespace {

// Resident memory now, from /proc/self/status, in KiB.
long residentKib() {
    std::FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    long kib = -1;
    while (std::fgets(line, sizeof line, status))
        if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1)
            break;
    std::fclose(status);
    return kib;
}

long peakResidentKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    using namespace corvexa;
    if (argc != 1 + bench::kPanels) {
        std::fprintf(stderr, "usage: four_panels_memory A.msd B.msd C.msd D.msd\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    const long start = residentKib();
    uint64_t recordingBytes = 0;
    std::vector<std::unique_ptr<bench::HeadlessPanel>> panels;
    for (int i = 0; i < bench::kPanels; ++i) {
        panels.push_back(std::make_unique<bench::HeadlessPanel>());
        if (!panels.back()->load(argv[1 + i])) {
            std::fprintf(stderr, "four_panels_memory: %s did not load\n", argv[1 + i]);
            return 1;
        }
        recordingBytes += std::filesystem::file_size(argv[1 + i]) + 1;
    }
    const long loaded = residentKib();
    for (auto& panel : panels)
        panel->play();
    uint64_t pictures = 0;
    for (auto& panel : panels) {
        panel->waitUntilFinished();
        pictures += panel->pictures();
    }
    const long played = residentKib();
    const long peak = peakResidentKib();
    std::printf("start_kib %ld\n", start);
    std::printf("recordings_kib %llu\n", static_cast<unsigned long long>(recordingBytes / 1024));
    std::printf("picture_buffers_kib %llu\n",
                static_cast<unsigned long long>(bench::kPanels * kPictureBufferSize / 1024));
    std::printf("loaded_kib %ld\n", loaded);
    std::printf("played_kib %ld\n", played);
    std::printf("peak_kib %ld\n", peak);
    std::printf("pictures %llu\n", static_cast<unsigned long long>(pictures));
    return 0;
}
