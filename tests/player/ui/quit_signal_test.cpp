// The player program ends cleanly on SIGTERM, SIGINT and SIGHUP after it has
// played sound: SDL's audio must not take those signals for itself.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <sys/wait.h>
#include <unistd.h>

namespace {

// True once one of the process's threads is SDL's audio thread: by then SDL's
// audio, with its event subsystem, has started.
bool hasSdlAudioThread(pid_t pid) {
    std::error_code error;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        if (name.rfind("SDLAudio", 0) == 0)
            return true;
    }
    return false;
}

// Waits up to limit for the child to exit; its wait status, or -1.
int waitForExit(pid_t pid, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return -1;
}

TEST(QuitSignal, PlayerPlayingSoundExitsCleanlyOnEachQuitSignal) {
    for (int signalNumber : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signalNumber));
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            setenv("QT_QPA_PLATFORM", "offscreen", 1);
            setenv("SDL_AUDIODRIVER", "dummy", 1);
            // The player keeps settings: in a folder of the build, never the user's.
            setenv("XDG_CONFIG_HOME", CORVEXA_BINARY_DIR "/tests/player/ui/quit-signal-config", 1);
            execl(CORVEXA_PATH, CORVEXA_PATH, "--play", CORVEXA_FIXTURE_DIR "/demo.msd",
                  static_cast<char*>(nullptr));
            _exit(127);
        }
        bool started = false;
        for (int i = 0; i < 1500 && !started; ++i) {
            started = hasSdlAudioThread(pid);
            if (!started)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        EXPECT_TRUE(started) << "the player never opened its sound device";
        kill(pid, signalNumber);
        const int status = waitForExit(pid, std::chrono::seconds(10));
        if (status == -1) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            ADD_FAILURE() << "still running 10 s after the signal";
            continue;
        }
        EXPECT_TRUE(WIFEXITED(status)) << "status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
}

} // namespace
