// corvexa-cli snapshot FILE --at TIME [--step N] [-o OUT.png|OUT.jpg] [--md5]
// [--deblock]: the picture a paused panel shows after going exactly to TIME
// and stepping N frames (back when N < 0), through the panel session and the
// real engine thread and decoders. Prints "W H" and, with --md5, the md5 of
// the picture's Y, U and V rows (as `frames --md5` prints them); -o writes the
// picture as the window's snapshots are written (JPEG or lossless PNG).
#include "player/engine/picture_md5.h"
#include "player/engine/playback_engine.h"
#include "player/engine/video_decoders.h"
#include "player/panel/panel_session.h"
#include "player/panel/time_argument.h"
#include "player/snapshot/picture_files.h"
#include "tools/cli/commands.h"

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace corvexa::cli {

namespace {

// Hands back the exit status for a wrong command line, so the parser can simply return usage().
// Status 1 is kept for a recording, a picture or an output file that failed.
int usage() {
    std::fprintf(stderr,
                 "Usage: corvexa-cli snapshot FILE --at TIME [--step N] [-o OUT.png|OUT.jpg]\n"
                 "                            [--md5] [--deblock]\n"
                 "  --at TIME   go exactly to TIME: the last frame recorded at or before it\n"
                 "              (the first frame before it, the last after it). TIME is\n"
                 "              +SECONDS (since the recording's start time, fractions\n"
                 "              allowed), YYYY-MM-DDTHH:MM:SS[.mmm]Z (UTC) or the same\n"
                 "              without Z (local time)\n"
                 "  --step N    then step N frames (back when N < 0)\n"
                 "  -o FILE     write the picture: .png (lossless) or .jpg / .jpeg (quality 75)\n"
                 "  --md5       add the md5 of the picture's Y, U and V rows\n"
                 "  --deblock   smooth block edges of camera record streams (tag H264)\n"
                 "Prints the picture's width and height (and md5).\n");
    return 2;
}

// A panel without a screen that keeps the last picture shown and counts the
// navigation requests the engine has carried out.
class SnapshotPanel final : public NullPanelView, public IEngineObserver, public IPictureSink {
public:
    // Nothing is shown but a failed load's message.
    void showMessage(MessageIcon, const std::string& text) override {
        std::fprintf(stderr, "corvexa-cli snapshot: %s\n", text.c_str());
    }

    // IPictureSink: the pictures the session is handed to show.
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t, uint32_t) override {
        // Size and md5 change under one lock, so picture() cannot pair one picture's size with
        // another's md5. The planes themselves are not kept; the pixels for -o come later from the
        // session.
        std::lock_guard lock(m_lock);
        m_width = picture.width;
        m_height = picture.height;
        m_md5 = pictureMd5(picture);
        return true;
    }

    // IEngineObserver
    void onFramePresented(uint32_t, uint32_t, uint64_t, uint8_t) override {}
    void onSecondEntered(uint32_t, uint64_t, uint64_t) override {}
    void onDiagnostic(const std::string&) override {}
    void onSeek(int64_t, int64_t) override {}
    void onResync(int64_t, int64_t) override {}
    void onFinished() override {}
    void onNavigated(int64_t recordedMs) override {
        std::lock_guard lock(m_lock);
        // The count is raised under the lock that waitForNavigations holds while it tests it, so a
        // wake-up cannot fall between its test and its sleep.
        ++m_navigations;
        m_shownMs = recordedMs;
        m_changed.notify_all();
    }

    // Waits until `count` requests have been carried out; false on timeout.
    bool waitForNavigations(int count) {
        // The wait tests the running count, not the signal, so requests carried out before this
        // call still count and it returns at once. The five minutes bound the whole wait, not each
        // request.
        std::unique_lock lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::minutes(5),
                                  [&] { return m_navigations >= count; });
    }
    int64_t shownMs() {
        std::lock_guard lock(m_lock);
        return m_shownMs;
    }
    bool picture(int& width, int& height, std::string& md5) {
        std::lock_guard lock(m_lock);
        width = m_width;
        height = m_height;
        md5 = m_md5;
        // The width stays 0 until a picture arrives, so false means that none was shown and the
        // out values are not usable.
        return width > 0;
    }

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    int m_navigations = 0;
    int64_t m_shownMs = -1;
    int m_width = 0;
    int m_height = 0;
    std::string m_md5;
};

} // namespace

// Parses, opens, sends the requests, waits for the engine to report them, shuts the session down
// and only then reads the picture. Returns 0 on success, 1 when loading, finding or writing the
// picture fails, and 2 for bad arguments.
int runSnapshot(int argc, char** argv) {
    std::string path;
    const char* at = nullptr;
    long step = 0;
    bool withMd5 = false;
    std::string output;
    PlayerVideoDecoderFactory decoders;
    for (int i = 1; i < argc; ++i) {
        // An option that needs a value but stands last fails the i + 1 test, falls through to the
        // leading '-' test below and ends in usage().
        if (!std::strcmp(argv[i], "--at") && i + 1 < argc) {
            at = argv[++i];
        } else if (!std::strcmp(argv[i], "--step") && i + 1 < argc) {
            char* end = nullptr;
            // Taking the value with ++i lets "-3" through without it being read as an option.
            // Trailing text such as "3x" leaves *end at 'x' and is refused; a number too big for
            // long is clamped by strtol and then fails the range test, which also keeps the later
            // cast to int exact.
            step = std::strtol(argv[++i], &end, 10);
            if (*end || step < -1000000 || step > 1000000)
                return usage();
        } else if ((!std::strcmp(argv[i], "-o") || !std::strcmp(argv[i], "--output")) &&
                   i + 1 < argc) {
            output = argv[++i];
        } else if (!std::strcmp(argv[i], "--md5")) {
            withMd5 = true;
        } else if (!std::strcmp(argv[i], "--deblock")) {
            decoders.setDeblocking(true);
        } else if (argv[i][0] == '-' || !path.empty()) {
            return usage();
        } else {
            path = argv[i];
        }
    }
    if (path.empty() || !at)
        return usage();
    // Compares the end of the output name without regard to case, so suffixes must be given in
    // lower case. For "A.PNG" and ".png" n is 4 and the comparison starts at index 1. The cast to
    // unsigned char is needed because tolower is undefined for negative values.
    const auto endsWith = [&](const char* suffix) {
        const size_t n = std::strlen(suffix);
        if (output.size() < n)
            return false;
        for (size_t k = 0; k < n; ++k)
            if (std::tolower(static_cast<unsigned char>(output[output.size() - n + k])) !=
                suffix[k])
                return false;
        return true;
    };
    const bool png = endsWith(".png");
    if (!output.empty() && !png && !endsWith(".jpg") && !endsWith(".jpeg")) {
        std::fprintf(stderr, "corvexa-cli snapshot: -o takes a .png, .jpg or .jpeg file\n");
        return 2;
    }

    // Declared before the session, as the decoder factory is, so both outlive it: the session is
    // given pointers to them and is destroyed first.
    SnapshotPanel panel;
    // Pictures are converted for a file only when one is asked for.
    PanelSession session(panel, output.empty() ? nullptr
                                               : std::make_unique<uint8_t[]>(kPictureBufferSize));
    // Factory and observers are in place before Open, so loading already runs with them.
    session.engine().setVideoDecoderFactory(&decoders);
    session.engine().setObserver(&panel);
    session.engine().setDiagnosticsToStdout(false);
    session.setPictureObserver(&panel);
    if (!session.Open(path))
        return 1;
    // Parsed only after Open, because +SECONDS counts from the recording's start time.
    const std::optional<int64_t> target = parseTimeArgument(at, session.recordingStartTime());
    if (!target) {
        std::fprintf(stderr, "corvexa-cli snapshot: not a time: %s\n", at);
        session.shutdown();
        return 2;
    }

    // Must equal the number of requests sent: 1 for GoToTime alone, 2 with a step. A lower count
    // could end the wait with the unstepped picture, a higher one would run into the timeout.
    int requests = 1;
    session.GoToTime(*target);
    if (step != 0) {
        session.StepFrames(static_cast<int>(step));
        ++requests;
    }
    const bool done = panel.waitForNavigations(requests);
    // Comes before the reads below, also after a timeout: size and md5 are taken from the panel
    // but the pixels from the session, and they have to belong to the same picture.
    session.shutdown();
    int width = 0, height = 0;
    std::string md5;
    if (!done || !panel.picture(width, height, md5)) {
        std::fprintf(stderr, "corvexa-cli snapshot: %s: no picture at that time\n", path.c_str());
        return 1;
    }
    if (!output.empty()) {
        // Rows are packed without padding, three bytes a pixel: 704x576 takes 1,216,512 bytes with
        // a stride of 2112.
        std::vector<uint8_t> bgr(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
        if (!session.copyLatestPicture(bgr.data(), static_cast<size_t>(width) * 3, width, height)) {
            std::fprintf(stderr, "corvexa-cli snapshot: a %dx%d picture is larger than %dx%d\n",
                         width, height, kPictureBufferMaxWidth, kPictureBufferMaxHeight);
            return 1;
        }
        JpegFileWriter jpeg;
        // The suffix was checked before the recording was opened, so a name that is not .png is
        // .jpg or .jpeg here.
        const bool written = png ? writePngFile(output, bgr.data(), width, height)
                                 : jpeg.write(output, bgr.data(), width, height);
        if (!written) {
            std::fprintf(stderr, "corvexa-cli snapshot: cannot write %s\n", output.c_str());
            return 1;
        }
    }
    // Printed last, so a picture that could not be written leaves nothing on standard output.
    if (withMd5)
        std::printf("%d %d %s\n", width, height, md5.c_str());
    else
        std::printf("%d %d\n", width, height);
    return 0;
}

} // namespace corvexa::cli
