#include "runner/busy.h"

#include <gtest/gtest.h>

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

TEST(ProcMeminfo, UnwrittenIsDirtyPlusWriteback) {
    EXPECT_EQ(parseUnwritten("MemTotal: 100 kB\nDirty:        12 kB\nWriteback:     3 kB\n"),
              15u * 1024);
    EXPECT_FALSE(parseUnwritten("MemTotal: 100 kB\nDirty: 12 kB\n"));
    EXPECT_FALSE(parseUnwritten(""));
}

// Others' busy time is the machine's less this process's own, over the time
// that passed, all as the probes tell it.
TEST(OthersBusy, IsTheMachinesBusyTimeLessOurOwn) {
    unsigned long long ticks = 1000;
    double own = 5;
    auto now = std::chrono::steady_clock::time_point();
    Probes p;
    p.ticksPerSecond = 100;
    p.processorTicks = [&] { return ProcessorTicks{ticks, 0}; };
    p.ownProcessorSeconds = [&] { return own; };
    p.now = [&] { return now; };
    p.sleep = [&](std::chrono::milliseconds over) {
        now += over;
        ticks += 300;  // three processor-seconds
        own += 1;      // one of them ours
        return true;
    };
    EXPECT_DOUBLE_EQ(*othersBusy(p, std::chrono::seconds(1)), 2.0);
    p.sleep = [](std::chrono::milliseconds) { return false; };  // a stop request
    EXPECT_FALSE(othersBusy(p, std::chrono::seconds(1)));
}

}  // namespace
}  // namespace quintora::runner
