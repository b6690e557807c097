/*
 * Holds the argument parsing and the load-with-report step that several commands share, leaving
 * the exit status to the caller.
 */
#include "tools/cli/command_helpers.h"

#include "tools/cli/json_object.h"

#include <cstdio>
#include <cstring>

namespace corvexa::cli {

bool parseFileAndFlag(int argc, char** argv, const char* flag, const char*& path, bool& flagSet) {
    path = nullptr;
    flagSet = false;
    for (int i = 1; i < argc; ++i) {
        // The flag is tested first and may be repeated; another option or a second file name is
        // refused. Both outputs are reset above, but after a refusal they may be partly filled.
        if (!std::strcmp(argv[i], flag))
            flagSet = true;
        else if (!path && argv[i][0] != '-')
            path = argv[i];
        else
            return false;
    }
    return path != nullptr;
}

bool loadForCommand(const char* path, bool json, LoadedRecording& recording, LoadOutcome& out) {
    out = LoadRecording(path, recording);
    if (out.loaded)
        return true;
    if (json)
        std::printf("%s\n",
                    JsonObject(JsonObject::Style::Spaced).add("error", out.message).str().c_str());
    else
        std::fprintf(stderr, "corvexa-cli: %s: %s\n", path, out.message.c_str());
    return false;
}

} // namespace corvexa::cli
