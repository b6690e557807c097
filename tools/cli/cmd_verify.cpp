// corvexa-cli verify OUT.sha256 [--quiet]: checks an export's hashes (and its
// source's) against the files; exit 0 when all match, 1 otherwise.
#include "tools/cli/command_helpers.h"
#include "tools/cli/commands.h"
#include "player/export/export_proof.h"

#include <cstdio>
#include <string>

namespace corvexa::cli {

namespace {

int usage() {
    std::fprintf(stderr, "Usage: corvexa-cli verify FILE.sha256 [--quiet]\n"
                         "  --quiet  print nothing: the exit status says (0 all match, 1 not)\n");
    return 2;
}

} // namespace

int runVerify(int argc, char** argv) {
    const char* path = nullptr;
    bool quiet = false;
    if (!parseFileAndFlag(argc, argv, "--quiet", path, quiet))
        return usage();
    std::string error;
    const bool ok = exporting::verifySha256File(path, !quiet, error);
    if (!error.empty())
        std::fprintf(stderr, "corvexa-cli verify: %s\n", error.c_str());
    return ok ? 0 : 1;
}

} // namespace corvexa::cli
