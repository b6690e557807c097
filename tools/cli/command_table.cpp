// The table of corvexa-cli subcommands. Add a row (and its cmd_<name>.cpp) per command.
#include "tools/cli/commands.h"

namespace corvexa::cli {

// The table needs only these addresses. A definition with other parameters would be a different
// overload and leave the one declared here unresolved at link time.
int runInfo(int argc, char** argv);
int runPlay(int argc, char** argv);
int runFrames(int argc, char** argv);
int runExport(int argc, char** argv);
int runVerify(int argc, char** argv);
int runActivity(int argc, char** argv);
int runSnapshot(int argc, char** argv);

// The null row must stay last, since users of the table see an array without a size and have
// nothing else to stop at. The extern declaration in commands.h gives this const array external
// linkage.
const Command kCommands[] = {
    {"info", "show what a recording holds: FILE [--json]", runInfo},
    {"play", "play a recording without a screen: FILE [--virtual-time] [--events] ...", runPlay},
    {"frames", "decode every video frame and list the pictures: FILE [--md5] [--deblock]",
     runFrames},
    {"export",
     "a clip as .mkv, .mp4 or .msd: FILE [--from T] [--to T] -o OUT [--manifest]; "
     "FILE... --sync [--format mkv|mp4|msd] -o FOLDER",
     runExport},
    {"verify", "check an export's hashes: OUT.sha256 [--quiet]", runVerify},
    {"activity", "what each recorded second holds, and the gaps: FILE [--json]", runActivity},
    {"snapshot", "the picture at a time, exactly: FILE --at TIME [--step N] [--md5]", runSnapshot},
    {nullptr, nullptr, nullptr},
};

} // namespace corvexa::cli
