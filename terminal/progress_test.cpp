#include "terminal/progress.h"

#include <gtest/gtest.h>

#include <sstream>

namespace quintora::terminal {
namespace {

// The line is drawn in place on every update, and cleared when it stops.
TEST(ProgressLine, RedrawsInPlaceAndClearsAtTheEnd) {
    std::ostringstream out;
    {
        ProgressLine line(out);
        line.update("cpu.int", 1, 3, 20);
        line.update("cpu.int", 2, 3, 10);
        line.stop();
        line.update("mem", 1, 3, 5);  // after stop: nothing more
    }
    EXPECT_EQ(out.str(),
              "\r\033[Kcpu.int: run 1 of 3, 0:00 elapsed, about 0:20 left"
              "\r\033[Kcpu.int: run 2 of 3, 0:00 elapsed, about 0:10 left"
              "\r\033[K");
}

TEST(ProgressLine, NothingWhenNoRunStarted) {
    std::ostringstream out;
    { ProgressLine line(out); }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quintora::terminal
