// corvexa-cli: the playback engine without a screen, for users, scripts and tests.
#include "corvexa_version.h"
#include "tools/cli/commands.h"

#include <cstdio>
#include <cstring>

namespace {

using corvexa::cli::kCommands;

void printUsage(std::FILE* to) {
    std::fprintf(to, "Usage: corvexa-cli [--help | --version]\n"
                     "       corvexa-cli COMMAND [ARGS]...\n"
                     "Inspect and play .msd recordings made by IP network cameras.\n"
                     "\n"
                     "Commands:\n");
    // The table has no count: an entry with a null name ends it, here and in main().
    for (const auto* c = kCommands; c->name; ++c)
        std::fprintf(to, "  %-10s %s\n", c->name, c->summary);
    std::fprintf(to, "\n"
                     "Options:\n"
                     "  -h, --help     show this help and exit\n"
                     "  -v, --version  show the version and exit\n");
}

} // namespace

int main(int argc, char** argv) {
    // Usage goes to stderr with status 2 when it reports a mistake, and to stdout with status 0
    // when it was asked for, so a script's captured output stays free of error text.
    if (argc < 2) {
        printUsage(stderr);
        return 2;
    }
    if (!std::strcmp(argv[1], "--help") || !std::strcmp(argv[1], "-h")) {
        printUsage(stdout);
        return 0;
    }
    if (!std::strcmp(argv[1], "--version") || !std::strcmp(argv[1], "-v")) {
        std::printf("corvexa-cli %s\n", CORVEXA_VERSION);
        return 0;
    }
    for (const auto* c = kCommands; c->name; ++c) {
        // The command gets its own name as argv[0] and its arguments from argv[1] on, like a
        // main() of its own; its result becomes the exit status.
        if (!std::strcmp(argv[1], c->name))
            return c->run(argc - 1, argv + 1);
    }
    std::fprintf(stderr, "corvexa-cli: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
