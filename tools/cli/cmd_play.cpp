// corvexa-cli play FILE: plays a recording with the real engine thread and a
// panel without a screen, in real time or on a virtual clock, and reports
// what the walk did as a summary or as one JSON object per line.
#include "player/audio/wav_file_output.h"
#include "player/engine/picture_md5.h"
#include "player/engine/recording_loader.h"
#include "player/engine/system_clock.h"
#include "player/engine/video_decoders.h"
#include "player/engine/virtual_clock.h"
#include "player/panel/panel_session.h"
#include "player/panel/sync_group.h"
#include "tools/cli/commands.h"
#include "tools/cli/json_object.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace corvexa::cli {

namespace {

constexpr uint64_t kNoLimit = UINT64_MAX;
// How long the player keeps ticking after the walk finished before it exits.
constexpr uint64_t kLingerAfterFinishMs = 200;
// The longest the sound queued before the end may keep the command after it.
constexpr uint64_t kMaxDrainMs = 60000;

struct PlayOptions {
    std::string path;
    // With --sync: every file, in argument order (panel 0, 1, ...).
    std::vector<std::string> paths;
    bool sync = false;
    struct Offset {
        size_t panel;
        int64_t ms;
    };
    std::vector<Offset> offsets;
    bool virtualTime = false;
    bool events = false;
    bool decode = true;
    bool md5 = false;     // frame events carry the decoded picture's size and md5
    bool deblock = false; // the camera record stream's post-filter on
    std::string audioOut; // WAV file for the sound the device would have played
    uint64_t maxMs = kNoLimit;
    int speedLog2 = 0;
    struct SeekAt {
        uint64_t atMs;
        int position;
    };
    struct PauseAt {
        uint64_t atMs;
        uint64_t lengthMs;
    };
    std::vector<SeekAt> seeks;
    std::vector<PauseAt> pauses;
};

int usage() {
    std::fprintf(stderr,
                 "Usage: corvexa-cli play FILE [--virtual-time] [--events] [--no-decode] [--md5]\n"
                 "                        [--seek POS@MS]... [--pause MS:LEN]... [--max-ms N]\n"
                 "                        [--audio-out FILE.wav] [--deblock] [--speed S]\n"
                 "       corvexa-cli play A.msd B.msd... --sync [--offset PANEL:MS]... [options]\n"
                 "  --virtual-time  tick without real waiting (10 ms of clock per tick)\n"
                 "  --events        one JSON object per line for each thing the walk does\n"
                 "  --no-decode     walk without decoding the video\n"
                 "  --md5           frame events add the decoded picture's size and md5\n"
                 "  --deblock       smooth block edges of camera record streams (tag H264)\n"
                 "  --seek POS@MS   at MS ms after Play, release the slider at POS (0-100)\n"
                 "  --pause MS:LEN  at MS ms after Play, pause for LEN ms\n"
                 "  --max-ms N      stop N ms after Play (default: shortly after the end)\n"
                 "  --audio-out F   write the sound the device would have played to WAV file F\n"
                 "  --speed S       play the recorded timeline S times as fast: 1/8, 1/4, 1/2,\n"
                 "                  1, 2, 4, 8 or 16 (also 0.125, 0.25, 0.5); sound from 1/2 to 2\n"
                 "                  (time-stretched, pitch kept), none beyond\n"
                 "  --sync          play every file on one clock in recorded time, from the\n"
                 "                  earliest start: a file starts when the clock reaches its\n"
                 "                  first second; events carry \"panel\" (0-based, argument\n"
                 "                  order). Not with --seek or --audio-out\n"
                 "  --offset P:MS   with --sync, file P's recorded time + MS (may be negative)\n"
                 "                  is the clock time it plays at\n");
    return 2;
}

bool parseUnsigned(const char* text, uint64_t& value) {
    if (!text || !*text)
        return false;
    char* end = nullptr;
    errno = 0;
    const unsigned long long v = std::strtoull(text, &end, 10);
    if (errno || *end || text[0] == '-')
        return false;
    value = v;
    return true;
}

// "A<sep>B" into two unsigned numbers.
bool parsePair(const char* text, char separator, uint64_t& a, uint64_t& b) {
    const char* at = std::strchr(text, separator);
    if (!at)
        return false;
    return parseUnsigned(std::string(text, at).c_str(), a) && parseUnsigned(at + 1, b);
}

// A speed of 1/8 to 16, a power of two, as its log2.
bool parseSpeed(const char* text, int& log2) {
    if (!text)
        return false;
    static const struct {
        const char* text[2];
        int log2;
    } kSpeeds[] = {{{"1/8", "0.125"}, -3}, {{"1/4", "0.25"}, -2}, {{"1/2", "0.5"}, -1},
                   {{"1", "1.0"}, 0},      {{"2", "2.0"}, 1},     {{"4", "4.0"}, 2},
                   {{"8", "8.0"}, 3},      {{"16", "16.0"}, 4}};
    for (const auto& speed : kSpeeds) {
        if (!std::strcmp(text, speed.text[0]) || !std::strcmp(text, speed.text[1])) {
            log2 = speed.log2;
            return true;
        }
    }
    return false;
}

bool parseOptions(int argc, char** argv, PlayOptions& o) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        if (!std::strcmp(a, "--virtual-time")) {
            o.virtualTime = true;
        } else if (!std::strcmp(a, "--events")) {
            o.events = true;
        } else if (!std::strcmp(a, "--no-decode")) {
            o.decode = false;
        } else if (!std::strcmp(a, "--md5")) {
            o.md5 = true;
        } else if (!std::strcmp(a, "--deblock")) {
            o.deblock = true;
        } else if (!std::strcmp(a, "--seek")) {
            uint64_t position, atMs;
            if (!value || !parsePair(value, '@', position, atMs) || position > 100)
                return false;
            o.seeks.push_back({atMs, static_cast<int>(position)});
            ++i;
        } else if (!std::strcmp(a, "--pause")) {
            uint64_t atMs, lengthMs;
            if (!value || !parsePair(value, ':', atMs, lengthMs))
                return false;
            o.pauses.push_back({atMs, lengthMs});
            ++i;
        } else if (!std::strcmp(a, "--audio-out")) {
            if (!value || !*value)
                return false;
            o.audioOut = value;
            ++i;
        } else if (!std::strcmp(a, "--speed")) {
            if (!parseSpeed(value, o.speedLog2))
                return false;
            ++i;
        } else if (!std::strcmp(a, "--sync")) {
            o.sync = true;
        } else if (!std::strcmp(a, "--offset")) {
            const char* colon = value ? std::strchr(value, ':') : nullptr;
            uint64_t panel = 0;
            char* end = nullptr;
            if (!colon || !parseUnsigned(std::string(value, colon).c_str(), panel))
                return false;
            errno = 0;
            const long long ms = std::strtoll(colon + 1, &end, 10);
            if (errno || *end || end == colon + 1)
                return false;
            o.offsets.push_back({static_cast<size_t>(panel), ms});
            ++i;
        } else if (!std::strcmp(a, "--max-ms")) {
            if (!parseUnsigned(value, o.maxMs))
                return false;
            ++i;
        } else if (a[0] == '-') {
            return false;
        } else {
            o.paths.push_back(a);
        }
    }
    if (o.paths.empty() || (!o.sync && (o.paths.size() > 1 || !o.offsets.empty())))
        return false;
    for (const auto& offset : o.offsets)
        if (offset.panel >= o.paths.size())
            return false;
    o.path = o.paths.front();
    return true;
}

// Passes ticks through from another source and runs a hook on each, on the
// engine thread, before the engine sees the tick. A hook that returns false
// ends the run: that tick reaches the engine as a wake and does nothing.
class HookedTicks final : public ITickSource {
public:
    HookedTicks(ITickSource& inner, std::function<bool()> hook)
        : m_inner(inner), m_hook(std::move(hook)) {}
    void arm() override { m_inner.arm(); }
    void disarm() override { m_inner.disarm(); }
    Signal wait() override {
        const Signal s = m_inner.wait();
        if (s == Signal::Tick && !m_hook())
            return Signal::Wake;
        return s;
    }
    void wake() override { m_inner.wake(); }

private:
    ITickSource& m_inner;
    std::function<bool()> m_hook;
};

// The view of a panel session without a screen, and the printer of what
// happens. Its methods run wherever the session calls them (posted reports
// run at once, on the engine thread); they only print.
class HeadlessPlayer final : public IPanelView, public IEngineObserver, public IPictureSink {
public:
    // panel: the file's place among several on one clock; -1 for a single file.
    HeadlessPlayer(const PlayOptions& options, IEngineClock& clock, int panel = -1)
        : m_options(options), m_clock(clock), m_panel(panel) {}

    // From here on the panel's slider and label are reported: what loading
    // the file shows is not part of the walk.
    void setPlayStart(uint64_t ms) {
        m_playStartMs = ms;
        m_reporting = true;
    }
    uint64_t elapsedMs() { return m_clock.nowMs() - m_playStartMs; }

    // IPanelView
    void post(std::function<void()> task) override { task(); }
    void showSliderPosition(int position) override {
        if (m_reporting && m_options.events)
            printEvent(event("slider").add("pos", position));
    }
    void showSliderFill(int) override {}
    void showTimeLabel(const std::string& text) override {
        if (!m_reporting)
            return;
        if (m_options.events)
            printEvent(event("label").add("text", text));
        else if (m_progress)
            print("\r%s   ", text.c_str());
    }
    void showFileName(const std::string&) override {}
    void showBlank() override {}
    void showLatestPicture() override {}
    void showMessage(MessageIcon, const std::string& text) override {
        std::fprintf(stderr, "corvexa-cli play: %s\n", text.c_str());
    }
    bool saveSnapshot(const SnapshotPicture&) override { return false; }
    void stopped() override {}

    // IPictureSink: every decoded picture, before the session converts it.
    bool OnDecodedPicture(const PictureDescriptor& picture, uint32_t, uint32_t) override {
        ++m_pictures;
        // Pictures come out inside the decode call, before the frame's event.
        if (m_options.md5 && m_options.events)
            m_picture = {true, picture.width, picture.height, pictureMd5(picture)};
        return true;
    }

    // IEngineObserver
    void onFramePresented(uint32_t second, uint32_t ms, uint64_t offset, uint8_t type) override {
        ++m_frames;
        if (m_options.events) {
            JsonObject e = event("frame");
            e.add("second", second).add("ms", ms).add("offset", offset).add("type", unsigned{type});
            if (m_picture.valid)
                e.add("width", m_picture.width)
                    .add("height", m_picture.height)
                    .add("md5", m_picture.md5);
            printEvent(e);
        }
        m_picture = {};
    }
    void onSecondEntered(uint32_t second, uint64_t, uint64_t audioBytes) override {
        ++m_seconds;
        if (m_options.events && audioBytes > 0)
            printEvent(event("audio").add("second", second).add("bytes", audioBytes));
    }
    void onDiagnostic(const std::string& line) override {
        ++m_diagnostics;
        if (m_options.events) {
            std::string text = line;
            while (!text.empty() && text.back() == '\n')
                text.pop_back();
            printEvent(event("diag").add("text", text));
        }
    }
    void onSeek(int64_t target, int64_t landed) override {
        if (!m_options.events)
            return;
        JsonObject e = event("seek");
        e.add("target", target);
        if (landed < 0)
            e.addNull("landed");
        else
            e.add("landed", landed);
        printEvent(e);
    }
    void onResync(int64_t, int64_t) override { ++m_resyncs; }
    void onFinished() override {
        if (m_finishedAtMs == kNoLimit)
            m_finishedAtMs = elapsedMs();
        if (m_options.events)
            printEvent(event("finished"));
    }

    void setProgress(bool on) { m_progress = on; }
    uint64_t finishedAtMs() const { return m_finishedAtMs.load(); }
    uint64_t frames() const { return m_frames; }
    uint64_t pictures() const { return m_pictures; }
    uint64_t seconds() const { return m_seconds; }
    uint64_t diagnostics() const { return m_diagnostics; }
    uint64_t resyncs() const { return m_resyncs; }

private:
    // An event line begins with its time and kind.
    JsonObject event(const char* kind) {
        JsonObject e;
        e.add("t", elapsedMs()).add("ev", kind);
        if (m_panel >= 0)
            e.add("panel", m_panel);
        return e;
    }
    void printEvent(const JsonObject& e) { print("%s\n", e.str().c_str()); }

    template <typename... Args> void print(const char* format, Args... args) {
        std::lock_guard lock(printLock());
        std::printf(format, args...);
        std::fflush(stdout);
    }
    // One for every player, so that lines of several files never mix.
    static std::mutex& printLock() {
        static std::mutex lock;
        return lock;
    }

    const PlayOptions& m_options;
    IEngineClock& m_clock;
    int m_panel;
    uint64_t m_playStartMs = 0;
    std::atomic<bool> m_reporting{false};
    bool m_progress = false;
    std::atomic<uint64_t> m_finishedAtMs{kNoLimit};
    // Counted on the engine thread, read after it has stopped.
    uint64_t m_frames = 0;
    uint64_t m_pictures = 0;
    uint64_t m_seconds = 0;
    uint64_t m_diagnostics = 0;
    uint64_t m_resyncs = 0;
    // Engine thread: the picture of the frame being presented.
    struct PictureFields {
        bool valid = false;
        int width = 0;
        int height = 0;
        std::string md5;
    } m_picture;
};

} // namespace

// The line a run ends with when it prints no events.
void printSummary(const std::string& path, const HeadlessPlayer& player, uint64_t endMs) {
    std::printf(
        "%s: %" PRIu64 " frames shown (%" PRIu64 " pictures decoded), %" PRIu64
        " seconds entered, %" PRIu64 " diagnostics, %" PRIu64 " resyncs, %s after %" PRIu64 " ms\n",
        path.c_str(), player.frames(), player.pictures(), player.seconds(), player.diagnostics(),
        player.resyncs(), player.finishedAtMs() != kNoLimit ? "finished" : "stopped", endMs);
}

// Several files on one clock (--sync): a panel session each, grouped.
int runSyncPlay(const PlayOptions& options) {
    if (!options.seeks.empty() || !options.audioOut.empty()) {
        std::fprintf(stderr,
                     "corvexa-cli play: --seek and --audio-out play one file, not --sync\n");
        return 2;
    }
    const size_t count = options.paths.size();
    std::unique_ptr<SharedVirtualClock> virtualClock;
    std::unique_ptr<SteadyEngineClock> steadyClock;
    if (options.virtualTime)
        virtualClock = std::make_unique<SharedVirtualClock>();
    else
        steadyClock = std::make_unique<SteadyEngineClock>();
    IEngineClock& clock = virtualClock ? static_cast<IEngineClock&>(*virtualClock) : *steadyClock;

    struct Panel {
        std::unique_ptr<HeadlessPlayer> player;
        std::unique_ptr<PlayerVideoDecoderFactory> decoders;
        std::unique_ptr<PeriodicTickSource> ticks;
        std::unique_ptr<PanelSession> session;
    };
    std::vector<Panel> panels(count);
    std::vector<PanelSession*> sessions;
    for (size_t i = 0; i < count; ++i) {
        Panel& p = panels[i];
        p.player = std::make_unique<HeadlessPlayer>(options, clock, static_cast<int>(i));
        p.decoders = std::make_unique<PlayerVideoDecoderFactory>();
        p.decoders->setDeblocking(options.deblock);
        p.session = std::make_unique<PanelSession>(*p.player, nullptr);
        p.session->setPictureObserver(p.player.get());
        CCorvexa& engine = p.session->engine();
        engine.setObserver(p.player.get());
        engine.setDiagnosticsToStdout(!options.events);
        if (options.decode)
            engine.setVideoDecoderFactory(p.decoders.get());
        if (virtualClock) {
            engine.setClock(clock, virtualClock->addEngine());
        } else {
            p.ticks = std::make_unique<PeriodicTickSource>();
            engine.setClock(clock, *p.ticks);
        }
        if (!p.session->Open(options.paths[i]))
            return 2;
        sessions.push_back(p.session.get());
    }

    // Reports from engine threads run at once: the group's tasks too.
    SyncGroup group(clock, [](std::function<void()> task) { task(); });
    for (const auto& offset : options.offsets)
        group.setOffsetMs(offset.panel, offset.ms);
    group.attach(sessions, group.earliestStartMs(sessions));
    group.setSpeedLog2(options.speedLog2);

    const uint64_t start = clock.nowMs();
    for (Panel& p : panels)
        p.player->setPlayStart(start);
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    std::vector<bool> pauseStarted(options.pauses.size()), pauseEnded(options.pauses.size());
    // What is due at clock time nowMs; false once the run is over.
    auto onTick = [&](uint64_t nowMs) {
        const uint64_t t = nowMs - start;
        for (size_t i = 0; i < options.pauses.size(); ++i) {
            const auto& p = options.pauses[i];
            if (!pauseStarted[i] && t >= p.atMs) {
                pauseStarted[i] = true;
                group.Pause();
            }
            if (pauseStarted[i] && !pauseEnded[i] && t >= p.atMs + p.lengthMs) {
                pauseEnded[i] = true;
                group.Play();
            }
        }
        uint64_t lastFinish = 0;
        bool allFinished = true;
        for (const Panel& p : panels) {
            const uint64_t finishedAt = p.player->finishedAtMs();
            allFinished = allFinished && finishedAt != kNoLimit;
            if (finishedAt != kNoLimit)
                lastFinish = std::max(lastFinish, finishedAt);
        }
        const bool pendingPauses =
            std::find(pauseEnded.begin(), pauseEnded.end(), false) != pauseEnded.end();
        const bool over =
            t >= options.maxMs || (options.maxMs == kNoLimit && allFinished && !pendingPauses &&
                                   t >= lastFinish + kLingerAfterFinishMs);
        if (!over)
            return true;
        if (virtualClock)
            virtualClock->hold();
        std::lock_guard lock(doneLock);
        done = true;
        doneChanged.notify_all();
        return false;
    };
    if (virtualClock) {
        virtualClock->setTickHook([&](uint64_t nowMs) { onTick(nowMs); });
        // Every engine joins the clock before it moves: the first ticks are
        // the same for all on every run.
        virtualClock->hold();
        group.Play();
        const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (virtualClock->armedEngines() < count && std::chrono::steady_clock::now() < giveUp)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        virtualClock->release();
        std::unique_lock lock(doneLock);
        doneChanged.wait(lock, [&] { return done; });
    } else {
        group.Play();
        while (onTick(clock.nowMs()))
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const uint64_t endMs = clock.nowMs() - start;
    group.detach();
    for (Panel& p : panels)
        p.session->shutdown();
    if (!options.events) {
        for (size_t i = 0; i < count; ++i)
            printSummary(options.paths[i], *panels[i].player, endMs);
    }
    return 0;
}

int runPlay(int argc, char** argv) {
    PlayOptions options;
    if (!parseOptions(argc, argv, options))
        return usage();
    if (options.sync)
        return runSyncPlay(options);

    std::unique_ptr<IEngineClock> clock;
    std::unique_ptr<ITickSource> ticks;
    VirtualClock* virtualClock = nullptr;
    if (options.virtualTime) {
        auto vc = std::make_unique<VirtualClock>();
        virtualClock = vc.get();
        clock = std::move(vc);
    } else {
        clock = std::make_unique<SteadyEngineClock>();
        ticks = std::make_unique<PeriodicTickSource>();
    }
    ITickSource& baseTicks = virtualClock ? static_cast<ITickSource&>(*virtualClock) : *ticks;

    HeadlessPlayer player(options, *clock);
    // Declared before the engine, which keeps a pointer to its pipe.
    std::unique_ptr<WavFileOutput> audioOut;
    if (!options.audioOut.empty()) {
        audioOut = std::make_unique<WavFileOutput>(options.audioOut);
        if (!audioOut->isOpen()) {
            std::fprintf(stderr, "corvexa-cli play: cannot write %s: %s\n",
                         options.audioOut.c_str(), std::strerror(errno));
            return 2;
        }
    }
    // Declared before the session, whose engine keeps a pointer to it.
    PlayerVideoDecoderFactory decoders;
    decoders.setDeblocking(options.deblock);
    // No picture buffer: pictures are decoded, not converted for a screen.
    PanelSession session(player, nullptr);
    session.setPictureObserver(&player);
    CCorvexa& engine = session.engine();
    if (audioOut)
        engine.setAudioPipe(&audioOut->pipe());
    engine.setObserver(&player);
    engine.setDiagnosticsToStdout(!options.events);
    if (options.decode)
        engine.setVideoDecoderFactory(&decoders);

    if (!session.Open(options.path))
        return 2;
    session.setSpeedLog2(options.speedLog2);
    player.setProgress(!options.events && isatty(STDERR_FILENO));

    // Scheduled actions run on the engine thread, on the first tick at or
    // after their time; with the virtual clock that is the same tick on every run.
    std::mutex doneLock;
    std::condition_variable doneChanged;
    bool done = false;
    size_t nextSeek = 0;
    std::vector<bool> pauseStarted(options.pauses.size()), pauseEnded(options.pauses.size());
    auto onTick = [&] {
        const uint64_t t = player.elapsedMs();
        if (audioOut)
            audioOut->advanceTo(t);
        for (size_t i = 0; i < options.pauses.size(); ++i) {
            const auto& p = options.pauses[i];
            if (!pauseStarted[i] && t >= p.atMs) {
                pauseStarted[i] = true;
                session.Pause();
            }
            if (pauseStarted[i] && !pauseEnded[i] && t >= p.atMs + p.lengthMs) {
                pauseEnded[i] = true;
                session.Play();
            }
        }
        for (size_t i = 0; i < options.seeks.size(); ++i) {
            if (i >= nextSeek && t >= options.seeks[i].atMs) {
                session.releaseSlider(options.seeks[i].position);
                nextSeek = i + 1;
            }
        }
        const uint64_t finishedAt = player.finishedAtMs();
        const bool pendingActions =
            nextSeek < options.seeks.size() ||
            std::find(pauseEnded.begin(), pauseEnded.end(), false) != pauseEnded.end();
        // The sound queued before the end goes on playing after it, as in the
        // window: the file is complete only once all of it has played.
        // A device that stopped handing buffers back cannot hold the command.
        const bool soundPlaying = audioOut && !audioOut->drained() &&
                                  (finishedAt == kNoLimit || t < finishedAt + kMaxDrainMs);
        const bool over = t >= options.maxMs ||
                          (options.maxMs == kNoLimit && finishedAt != kNoLimit && !pendingActions &&
                           !soundPlaying && t >= finishedAt + kLingerAfterFinishMs);
        if (!over)
            return true;
        if (virtualClock)
            virtualClock->hold();
        std::lock_guard lock(doneLock);
        done = true;
        doneChanged.notify_all();
        return false;
    };
    HookedTicks hookedTicks(baseTicks, onTick);
    engine.setClock(*clock, hookedTicks);

    player.setPlayStart(clock->nowMs());
    session.Play();
    {
        std::unique_lock lock(doneLock);
        doneChanged.wait(lock, [&] { return done; });
    }
    const uint64_t endMs = player.elapsedMs();
    session.shutdown();
    if (audioOut && !audioOut->finish()) {
        std::fprintf(stderr, "corvexa-cli play: writing %s failed\n", options.audioOut.c_str());
        return 1;
    }

    if (!options.events) {
        if (isatty(STDERR_FILENO))
            std::fprintf(stderr, "\n");
        printSummary(options.path, player, endMs);
    }
    return 0;
}

} // namespace corvexa::cli
