// corvexa-cli: the playback engine without a screen, for users, scripts and tests.
#include "corvexa_version.h"

#include <cstdio>
#include <cstring>

namespace {

void printUsage(std::FILE* to) {
    std::fprintf(to, "Usage: corvexa-cli [--help | --version]\n"
                     "       corvexa-cli COMMAND [ARGS]...\n"
                     "Inspect and play .msd recordings made by IP network cameras.\n"
                     "\n"
                     "Options:\n"
                     "  -h, --help     show this help and exit\n"
                     "  -v, --version  show the version and exit\n");
}

} // namespace

int main(int argc, char** argv) {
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
    std::fprintf(stderr, "corvexa-cli: unknown command '%s'\n", argv[1]);
    printUsage(stderr);
    return 2;
}
