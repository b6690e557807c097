// corvexa-cli verify OUT.sha256: checks an export's hashes (and its source's)
// against the files; exit 0 when all match, 1 otherwise.
#include "tools/cli/commands.h"
#include "tools/cli/export_proof.h"

#include <cstdio>
#include <string>

namespace corvexa::cli {

int runVerify(int argc, char** argv) {
    if (argc != 2 || argv[1][0] == '-') {
        std::fprintf(stderr, "Usage: corvexa-cli verify FILE.sha256\n");
        return 2;
    }
    std::string error;
    const bool ok = verifySha256File(argv[1], error);
    if (!error.empty())
        std::fprintf(stderr, "corvexa-cli verify: %s\n", error.c_str());
    return ok ? 0 : 1;
}

} // namespace corvexa::cli
