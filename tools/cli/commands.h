// The subcommands of corvexa-cli. Each lives in its own cmd_<name>.cpp and
// receives the arguments after its name (argv[0] is the command name).
#pragma once

namespace corvexa::cli {

struct Command {
    const char* name;
    const char* summary;
    int (*run)(int argc, char** argv);
};

// All subcommands, in the order --help lists them; ends with a null name.
extern const Command kCommands[];

} // namespace corvexa::cli
