/*
 * Checks the command line and the sealed output line without running a measurement. A table of
 * argument lists goes through parseCommandLine with string streams in place of the standard ones,
 * and writeSealedLine writes into a pipe whose other end is read back and verified with the
 * build's keys. Messages are compared in full, so a change of wording in the parser, the help or
 * the notice has to be made here too.
 */
#include "disktest/driver.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <system_error>

#include "seal/secure_random.h"
#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::disktest {

namespace {

// Ends with an empty line, which separates the help from the notice that follows it on the same
// stream.
constexpr std::string_view kHelp =
    "Usage:\n"
    "  quintora-disk [OPTIONS]\n"
    "\n"
    "Application Options:\n"
    "  -p, --path=PATH    Path of disk to test\n"
    "  -c, --checksum     (optional) Used by Quintora, undocumented\n"
    "\n"
    "Help Options:\n"
    "  -h, --help         Show this help message\n"
    "\n";

// One argument list and its outcome. With parsed false, path and checksum are not looked at; help
// says that the help text comes before the notice.
struct ParseCase {
    std::vector<std::string> args;
    bool parsed;
    std::string path, checksum;  // when parsed
    std::string err;             // the parser's line on standard error
    bool help = false;
};

const std::string kPathFlag = "`-p, --path'";

// Pairs of rows mark the borders: "-" and "---" are accepted as a path while "--" and "-c" are
// not, an "=" after a short flag is dropped ("-p=/d" gives "/d"), and a repeated flag keeps its
// last value. After "--" nothing is read as a flag, so a "-p" there leaves the required path
// missing.
const ParseCase kParseCases[] = {
    {{}, false, "", "", "the required flag " + kPathFlag + " was not specified\n"},
    {{"-h"}, false, "", "", "", true},
    {{"-p", "/d", "--help"}, false, "", "", "", true},
    {{"-p"}, false, "", "", "expected argument for flag " + kPathFlag + "\n"},
    {{"-x", "-p", "/d"}, false, "", "", "unknown flag `x'\n"},
    {{"-p", "/d", "--bogus=1"}, false, "", "", "unknown flag `bogus'\n"},
    {{"-p", "-c"},
     false,
     "",
     "",
     "expected argument for flag " + kPathFlag + ", but got option `-c'\n"},
    {{"-p", "--path"},
     false,
     "",
     "",
     "expected argument for flag " + kPathFlag + ", but got option `--path'\n"},
    {{"-p", "--"},
     false,
     "",
     "",
     "expected argument for flag " + kPathFlag + ", but got double dash `--'\n"},
    {{"-c", "x", "--", "-p", "/d"},
     false,
     "",
     "",
     "the required flag " + kPathFlag + " was not specified\n"},
    {{"-p", "/d", "extra"}, true, "/d", "", ""},
    {{"plain", "-", "-p", "/d", "more", "-c", "sum"}, true, "/d", "sum", ""},
    {{"-p/d", "--checksum", "sum"}, true, "/d", "sum", ""},
    {{"-p=/d", "-csum"}, true, "/d", "sum", ""},
    {{"--path=/d", "-c=sum", "--", "-x"}, true, "/d", "sum", ""},
    {{"--path", "/d", "--checksum="}, true, "/d", "", ""},
    {{"-p", "/a", "-c", "one", "-p", "/b", "-c", "two"}, true, "/b", "two", ""},
    {{"-p", "-"}, true, "-", "", ""},
    {{"-p", "---"}, true, "---", "", ""},
};

TEST(CommandLine, TableOfCommandLines) {
    for (const auto& c : kParseCases) {
        Options got;
        std::ostringstream out, err;
        bool parsed = parseCommandLine(c.args, "quintora-disk", got, out, err);
        std::string label = testing::PrintToString(c.args);
        EXPECT_EQ(parsed, c.parsed) << label;
        EXPECT_EQ(err.str(), c.err) << label;
        if (c.parsed) {
            EXPECT_EQ(out.str(), "") << label;
            EXPECT_EQ(got.Path, c.path) << label;
            EXPECT_EQ(got.Checksum, c.checksum) << label;
        } else {
            std::string notice = std::string(kNotice) + "\n";
            // Help counts as a failed parse too, so the notice follows it, and both go to standard
            // output.
            EXPECT_EQ(out.str(), (c.help ? std::string(kHelp) : "") + notice) << label;
        }
    }
}

TEST(CommandLine, NoticeHasFiveLines) {
    std::string notice(kNotice);
    // Four line ends separate five lines; parseCommandLine adds the last line end itself.
    EXPECT_EQ(std::count(notice.begin(), notice.end(), '\n'), 4);
    EXPECT_TRUE(
        notice.ends_with("\nSee license/documentation for more information.\n\n"
                         "This program is not designed to be run directly.\n"
                         "Please use quintora.exe for the command line interface."));
}

class SealedLineFd : public ::testing::Test {
protected:
    // Non-blocking, so that reading a pipe nothing was written to fails at once instead of hanging
    // the test.
    void SetUp() override { ASSERT_EQ(pipe2(fds_, O_NONBLOCK), 0); }
    void TearDown() override {
        close(fds_[0]);
        close(fds_[1]);
    }
    // Takes what the pipe holds with a single read, which also empties it for the next round; a
    // failed read counts as no text.
    std::string written() {
        std::string text(4096, '\0');
        ssize_t n = read(fds_[0], text.data(), text.size());
        return text.substr(0, n < 0 ? 0 : static_cast<std::size_t>(n));
    }
    int fds_[2];
};

TEST_F(SealedLineFd, WritesOneVerifiedLineWithoutLineEnd) {
    const keys::KeyFile& keys = testkit::buildKeys();
    // The checksum option may be left out, so an empty one has to seal and verify as well.
    for (std::string checksum : {"host-checksum", ""}) {
        std::ostringstream err;
        ASSERT_EQ(writeSealedLine(99.4, 100.6, checksum, fds_[1], err, secureRandom), 0);
        std::string line = written();
        EXPECT_EQ(err.str(), "");
        EXPECT_EQ(line.size(), 200u);
        seal::Verdict v = seal::verifyLine(seal::Module::disk, line, checksum, keys);
        EXPECT_TRUE(v.accepted) << v.reason;
        // The speeds are sealed as rounded whole numbers: 99.4 goes down to 99 and 100.6 up to
        // 101, where cutting off the fraction would give 100.
        EXPECT_EQ(v.value, "99|101");
    }
}

TEST_F(SealedLineFd, FailingRandomSourceWritesNothingAndFails) {
    // Stands in for secureRandom and throws as a failed system call would; writeSealedLine has to
    // catch it and put its text, which includes "getrandom", on err.
    auto failing = [](std::span<std::uint8_t>) {
        throw std::system_error(EIO, std::generic_category(), "getrandom");
    };
    std::ostringstream err;
    EXPECT_NE(writeSealedLine(1, 2, "checksum", fds_[1], err, failing), 0);
    EXPECT_EQ(written(), "");
    EXPECT_NE(err.str().find("getrandom"), std::string::npos) << err.str();
}

}  // namespace
}  // namespace quintora::disktest
