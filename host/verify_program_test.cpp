// `quintora verify` as a person or a script uses it.
#include <gtest/gtest.h>

#include "seal/verify.h"
#include "testing/sealed.h"
#include "testing/support.h"

namespace quintora::host {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::moduleName;
using seal::Verdict;
using seal::verifyLine;

namespace {

using testkit::printedLine;
using testkit::runProgram;

// One sealed line goes in by both routes and must give the same value. args leaves LINE out, so
// the same list serves the argument, once the line is appended, and the pipe.
TEST(VerifyCommand, LineFromArgumentOrStandardInput) {
    const std::string line = printedLine(4268, "cli-checksum");
    const std::vector<std::string> args = {
        "verify", "--module", "cpu", "--checksum", "cli-checksum", "--keys", QUINTORA_TEST_KEYS};
    std::vector<std::string> withLine = args;
    withLine.push_back(line);
    ProcessResult fromArgument = runProgram("quintora", withLine);
    EXPECT_EQ(fromArgument.exitStatus, 0);
    EXPECT_EQ(fromArgument.out, "4268\n");

    ProcessOptions piped;
    piped.input = line;
    ProcessResult fromStdin = runProgram("quintora", args, piped);
    EXPECT_EQ(fromStdin.exitStatus, 0);
    EXPECT_EQ(fromStdin.out, "4268\n");

    // A single line end after the line is enough for a rejection, because the input is passed on
    // unstripped. It ends with status 1, a verdict on the line, not with the 2 of a usage error.
    piped.input = line + "\n";
    ProcessResult trailing = runProgram("quintora", args, piped);
    EXPECT_EQ(trailing.exitStatus, 1);
    EXPECT_EQ(trailing.err, "rejected: hex form\n");
    EXPECT_EQ(trailing.out, "");
}

TEST(VerifyCommand, RejectionsAndUsageErrors) {
    // The line is sealed for the checksum "right", so the first row differs from a good call in
    // its checksum alone and the second in its module alone.
    const std::string line = printedLine(1, "right");
    struct Case {
        std::vector<std::string> args;
        // 1 is a line that was judged and refused; 2 is a command that could not be carried out,
        // as in each row from the missing key file on.
        int status;
        // Only the start is compared, so the gpu row accepts any reason and usage errors need not
        // repeat the pointer to the help.
        std::string errStart;
    } cases[] = {
        {{"verify", "--module", "cpu", "--checksum", "wrong", line},
         1,
         "rejected: integrity code\n"},
        {{"verify", "--module", "gpu", "--checksum", "right", line}, 1, "rejected: "},
        {{"verify", "--module", "cpu", "--checksum", "right", "--keys", "/nonexistent", line},
         2,
         "quintora: cannot open key file /nonexistent"},
        {{"verify", "--module", "tape", "--checksum", "right", line},
         2,
         "quintora: --module: 'tape' is not one of cpu, mem, gpu, disk"},
        {{"verify", "--module", "cpu", line}, 2, "quintora: --checksum is required"},
        {{"verify", "--module", "cpu", "--checksum", "right", line, line},
         2,
         "quintora: unexpected argument: "},
        {{"frobnicate"}, 2, "quintora: unknown command 'frobnicate'"},
        {{}, 2, "quintora: a command is required: run, verify, "},
    };
    for (const auto& c : cases) {
        ProcessResult r = runProgram("quintora", c.args);
        EXPECT_EQ(r.exitStatus, c.status) << r.err;
        EXPECT_TRUE(r.err.starts_with(c.errStart)) << r.err;
    }
}

}  // namespace
}  // namespace quintora::host
