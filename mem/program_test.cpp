// quintora-mem as the host starts it: only its output streams, exit status and
// the time it takes count. Every start runs the full fixed workload.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "platform/process.h"
#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::mem {
using platform::ProcessResult;
using seal::Module;
using seal::Verdict;
using seal::verifyLine;

namespace {

struct Timed {
    ProcessResult result;
    double seconds;
};

Timed runMem(std::vector<std::string> args) {
    Timed t;
    t.seconds = testkit::secondsOf([&] { t.result = testkit::runProgram("quintora-mem", args); });
    return t;
}

TEST(MemProgram, ChecksumsOf11To99BytesGetAVerifiedScoreOthersGetError) {
    const keys::KeyFile& keys = testkit::buildKeys();
    for (std::size_t length : {10, 11, 99, 100}) {
        const std::string checksum(length, static_cast<char>('a' + length % 26));
        Timed t = runMem({checksum});
        EXPECT_EQ(t.result.exitStatus, 0) << length;
        EXPECT_EQ(t.result.err, "") << length;
        if (length == 10 || length == 100) {
            EXPECT_EQ(t.result.out, "error") << length;
            continue;
        }
        Verdict v = verifyLine(Module::mem, t.result.out, checksum, keys);
        ASSERT_TRUE(v.accepted) << length << ": " << v.reason << ": " << t.result.out;
        // 25.8 GB moved in the run's wall time (which also holds start-up, the
        // fills and the sealing) bounds the score from below.
        const double floorMBps = 25'769.803776 / t.seconds;
        EXPECT_GT(std::stod(v.value), floorMBps) << length;
    }
}

TEST(MemProgram, WrongArgumentCountsPrintErrorAfterTheWholeWorkload) {
    const std::vector<std::string> cases[] = {{}, {"checksum-one", "checksum-two"}};
    for (const auto& args : cases) {
        Timed t = runMem(args);
        const std::string label = ::testing::PrintToString(args);
        EXPECT_EQ(t.result.exitStatus, 0) << label;
        EXPECT_EQ(t.result.out, "error") << label;
        EXPECT_EQ(t.result.err, "") << label;
        // Reading, writing and sealing nothing takes milliseconds; 25.8 GB of
        // streaming takes far longer than this on any memory there is.
        EXPECT_GT(t.seconds, 0.3) << label;
    }
}

// A result that cannot be written, with standard output closed by the shell
// (">&-") or pointing at a full device (">/dev/full"), fails the run.
TEST(MemProgram, OutputThatCannotBeWrittenFailsTheRun) {
    struct Case {
        std::string redirect, reason;
    } cases[] = {{">&-", "Bad file descriptor"}, {">/dev/full", "No space left on device"}};
    for (const Case& c : cases) {
        ProcessResult r =
            testkit::runRedirected("quintora-mem", c.redirect, {"host-chosen-checksum"});
        EXPECT_EQ(r.exitStatus, 1) << c.redirect;
        EXPECT_EQ(r.err, "quintora-mem: cannot write the result: " + c.reason + "\n") << c.redirect;
    }
}

}  // namespace
}  // namespace quintora::mem
