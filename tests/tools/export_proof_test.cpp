// The export's proof: SHA-256 against the standard's test vectors, and the
// check of a sha256 file line by line.
#include "tests/tools/tool_runner.h"
#include "player/export/export_proof.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace corvexa::exporting {
namespace {

using testing_tools::ScratchDir;

// Binary mode keeps the bytes as given, and a file already there is replaced. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before the caller goes
// on.
void writeText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

TEST(ExportProof, Sha256KnownVectors) {
    // The lengths matter for SHA-256's padding to 64-byte blocks. The 56-byte message leaves no
    // room for the padding's length field and spills into a second block; 1000000 bytes are
    // exactly 15625 blocks, so the padding fills a block of its own.
    const struct {
        std::string message;
        const char* digest;
    } vectors[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    ScratchDir dir("sha256");
    for (const auto& v : vectors) {
        EXPECT_EQ(
            sha256OfBytes(reinterpret_cast<const uint8_t*>(v.message.data()), v.message.size()),
            v.digest)
            << v.message.size() << " bytes";
        const std::string path = dir.file("m");
        writeText(path, v.message);
        EXPECT_EQ(sha256OfFile(path), std::optional<std::string>(v.digest))
            << v.message.size() << " bytes";
    }
    // A file that cannot be read gives no value, which keeps it apart from an empty file, whose
    // digest is the first one above.
    EXPECT_EQ(sha256OfFile(dir.file("missing")), std::nullopt);
}

TEST(ExportProof, VerifyChecksEveryLine) {
    ScratchDir dir("verify");
    writeText(dir.file("clip.mkv"), "abc");
    const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
    const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    writeText(dir.file("empty.msd"), "");
    // A listed file that is missing or has another hash makes the check fail with error left
    // empty. A line that does not parse, or a list with no entries, also sets error. In "one of
    // two wrong" the first line is right and the second gives the hash of "abc" for the empty
    // file, so one good line is not enough.
    const struct {
        const char* label;
        std::string lines;
        bool ok;
        bool error; // refused as malformed or empty, not a mismatch
    } cases[] = {
        {"relative and absolute names",
         abc + "  clip.mkv\n" + empty + "  " + dir.file("empty.msd") + "\n", true, false},
        {"binary mode", abc + " *clip.mkv\n", true, false},
        {"blank lines skipped", "\n" + abc + "  clip.mkv\n\n", true, false},
        {"wrong hash", empty + "  clip.mkv\n", false, false},
        {"one of two wrong", abc + "  clip.mkv\n" + abc + "  empty.msd\n", false, false},
        {"missing file", abc + "  gone.mkv\n", false, false},
        {"short hash", abc.substr(1) + "  clip.mkv\n", false, true},
        {"one space", abc + " clip.mkv\n", false, true},
        {"no lines", "", false, true},
    };
    for (const auto& c : cases) {
        const std::string sums = dir.file("clip.mkv.sha256");
        writeText(sums, c.lines);
        // Fresh for each case, so a message from an earlier one cannot be taken for this one's.
        std::string error;
        EXPECT_EQ(verifySha256File(sums, false, error), c.ok) << c.label;
        EXPECT_EQ(!error.empty(), c.error) << c.label << ": " << error;
    }
}

} // namespace
} // namespace corvexa::exporting
