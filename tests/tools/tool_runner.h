// Runs our command-line programs from tests and captures what they print.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace corvexa::testing_tools {

struct ProgramResult {
    int status = -1; // exit status, -1 when the program did not exit normally
    std::string out; // standard output
};

// Quotes one argument for /bin/sh.
inline std::string shellQuote(const std::string& arg) {
    std::string q = "'";
    for (char c : arg)
        q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
}

inline ProgramResult runProgram(const std::string& program, const std::vector<std::string>& args) {
    std::string command = shellQuote(program);
    for (const std::string& a : args)
        command += " " + shellQuote(a);
    command += " 2>/dev/null";
    ProgramResult r;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe)
        return r;
    char chunk[4096];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        r.out.append(chunk, n);
    const int status = pclose(pipe);
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

// A fresh folder for one test's files, removed afterwards.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& name) {
        m_path = std::filesystem::temp_directory_path() /
                 (name + "-" + std::to_string(getpid()) + "-" + std::to_string(s_next++));
        std::filesystem::create_directories(m_path);
    }
    ~ScratchDir() { std::filesystem::remove_all(m_path); }
    std::string file(const std::string& name) const { return (m_path / name).string(); }

private:
    static inline int s_next = 0;
    std::filesystem::path m_path;
};

} // namespace corvexa::testing_tools
