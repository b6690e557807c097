// What several corvexa-cli commands do alike: a command line of one file and
// one optional flag, and loading a recording with the refusal reported the way
// the command reports (a JSON object on standard output, or a line on stderr).
#pragma once

#include "player/engine/recording_loader.h"

namespace corvexa::cli {

// Accepts FILE and at most the one flag, in any order; false for anything else.
bool parseFileAndFlag(int argc, char** argv, const char* flag, const char*& path, bool& flagSet);

// Loads path into recording. On failure reports the loader's message
// ({"error": ...} on standard output with json, else on stderr) and returns false.
bool loadForCommand(const char* path, bool json, LoadedRecording& recording, LoadOutcome& out);

} // namespace corvexa::cli
