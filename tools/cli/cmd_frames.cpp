// corvexa-cli frames FILE [--md5] [--deblock]: plays a recording on a virtual
// clock with the real engine thread and decoders and prints one line per
// decoded picture: its width and height, and with --md5 the md5 of its Y, U
// and V rows (W x H, then W/2 x H/2 twice, no padding).
#include "player/engine/engine_null_parts.h"
#include "player/engine/picture_md5.h"
#include "player/engine/playback_engine.h"
#include "player/engine/recording_loader.h"
#include "player/engine/video_decoders.h"
#include "player/engine/virtual_clock.h"
#include "tools/cli/commands.h"

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

namespace corvexa::cli {

namespace {

int usage() {
    std::fprintf(stderr, "Usage: corvexa-cli frames FILE [--md5] [--deblock]\n"
                         "  --md5      add the md5 of each picture's Y, U and V rows\n"
                         "  --deblock  smooth block edges of camera record streams (tag H264)\n");
    return 2;
}

// A panel without a screen that prints each picture as it comes.
class PictureLister final : public NullEngineOwner, public NullEngineObserver {
public:
    explicit PictureLister(bool withMd5) : m_withMd5(withMd5) {}

    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t, uint32_t) override {
        if (m_withMd5)
            std::printf("%d %d %s\n", picture.width, picture.height, pictureMd5(picture).c_str());
        else
            std::printf("%d %d\n", picture.width, picture.height);
        return true;
    }
    void onFinished() override { m_finished.store(true); }

    bool finished() const { return m_finished.load(); }

private:
    bool m_withMd5;
    std::atomic<bool> m_finished{false};
};

} // namespace

int runFrames(int argc, char** argv) {
    std::string path;
    bool withMd5 = false;
    PlayerVideoDecoderFactory decoders;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--md5"))
            withMd5 = true;
        else if (!std::strcmp(argv[i], "--deblock"))
            decoders.setDeblocking(true);
        else if (argv[i][0] == '-' || !path.empty())
            return usage();
        else
            path = argv[i];
    }
    if (path.empty())
        return usage();

    PictureLister lister(withMd5);
    VirtualClock clock;
    CCorvexa engine;
    engine.setOwner(&lister);
    engine.setObserver(&lister);
    engine.setDiagnosticsToStdout(false);
    engine.setVideoDecoderFactory(&decoders);

    const LoadOutcome loaded = LoadRecording(path, engine);
    if (!loaded.loaded) {
        std::fprintf(stderr, "corvexa-cli frames: %s\n", loaded.message.c_str());
        return 2;
    }

    // The walk ends on the engine thread; the first tick after that stops the clock.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    clock.setTickHook([&](uint64_t) {
        if (!lister.finished())
            return true;
        clock.hold();
        std::lock_guard lock(doneLock);
        done = true;
        doneChanged.notify_all();
        return false;
    });
    engine.setClock(clock, clock);
    engine.Play();
    {
        std::unique_lock lock(doneLock);
        doneChanged.wait(lock, [&] { return done; });
    }
    engine.StopPlayback();
    std::fflush(stdout);
    return 0;
}

} // namespace corvexa::cli
