// The key file rules as a user meets them: through the quintora command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::testkit {
namespace {

// Nothing opens the FIFO for writing, so a program that waited for a writer would hang here. The
// ten-second bound is far above a normal run and only has to expose such a wait.
TEST(KeyFileProgram, FifoAsKeyFileIsRefusedAtOnceWithUsageStatus) {
    ScratchDir dir("keyfile-program");
    const std::string fifo = dir / "keys";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Declared outside the lambda so that the timed call can fill it and the checks below can
    // still read it.
    platform::ProcessResult r;
    const double seconds = secondsOf([&] {
        r = runProgram("quintora", {"verify", "--module", "cpu", "--checksum", "checksum", "--keys",
                                    fifo, "qvout:00|00|00"});
    });
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_NE(r.err.find(fifo), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("a FIFO, not a regular file"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_LT(seconds, 10.0);
}

}  // namespace
}  // namespace quintora::testkit
