#include "runner/busy.h"

#include <gtest/gtest.h>

#include "platform/process.h"

namespace quintora::runner {
namespace {

TEST(ProcStat, BusyIsEveryStateButIdleAndIoWait) {
    auto t = parseProcStat("cpu  10 20 30 400 50 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    ASSERT_TRUE(t);
    EXPECT_EQ(t->busy, 10u + 20 + 30 + 6 + 7 + 8);
    EXPECT_EQ(t->idle, 450u);
    for (const char* bad : {"", "cpu0 1 2 3 4 5 6 7 8", "cpu 1 2 3", "intr 1 2 3 4 5 6 7 8"}) {
        EXPECT_FALSE(parseProcStat(bad)) << bad;
    }
}

// A process of another that spins makes the machine busy; our own sleeping
// does not count.
TEST(OthersBusy, SeesAnotherProcessSpinning) {
    platform::Child spinner = platform::spawn({"/bin/sh", "-c", "while :; do :; done"});
    std::optional<double> busy = othersBusy(std::chrono::milliseconds(500), nullptr);
    spinner = platform::Child();
    ASSERT_TRUE(busy);
    EXPECT_GE(*busy, 0.5);
}

}  // namespace
}  // namespace quintora::runner
