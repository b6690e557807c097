// The table of corvexa-cli subcommands. Add a row (and its cmd_<name>.cpp) per command.
#include "commands.h"

namespace corvexa::cli {

const Command kCommands[] = {
    {nullptr, nullptr, nullptr},
};

} // namespace corvexa::cli
