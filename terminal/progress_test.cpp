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
        line.update({"cpu.int", 0, 0, 1, 3, false, 0, 20, 20, {}});
        line.update({"cpu.int", 2, 7, 2, 3, false, 4, 10, 70, {}});
        line.update({"mem", 5, 7, 4, 4, true, 4.2, 5, 5, {}});
        line.stop();
        line.update({"mem", 0, 0, 1, 3, false, 0, 5, 5, {}});  // after stop: nothing more
    }
    EXPECT_EQ(out.str(),
              "\r\033[Kcpu.int: run 1 of 3, 0:00 elapsed, about 0:20 left"
              "\r\033[Kcpu.int (2 of 7): run 2 of 3, 0:00 elapsed, 0:04 settling, about 0:10 "
              "left, up to 1:10 with re-runs"
              "\r\033[Kmem (5 of 7): re-run 4, 0:00 elapsed, 0:04 settling, about 0:05 left"
              "\r\033[K");
}

// Never as wide as the terminal: it would wrap, and the next redraw would
// leave the first part behind. Whole phrases go, least needed first.
TEST(ProgressLine, FitsTheTerminalPhraseByPhrase) {
    const std::string step = "cpu.argon2 (3 of 7): run 2 of 3";
    struct Case {
        std::size_t width;
        const char* line;
    } cases[] = {
        {120,
         "cpu.argon2 (3 of 7): run 2 of 3, 0:41 elapsed, 0:04 settling, about 1:55 left, up "
         "to 2:40 with re-runs"},
        {80, "cpu.argon2 (3 of 7): run 2 of 3, 0:41 elapsed, 0:04 settling, about 1:55 left"},
        {70, "cpu.argon2 (3 of 7): run 2 of 3, 0:41 elapsed, about 1:55 left"},
        {60, "cpu.argon2 (3 of 7): run 2 of 3, about 1:55 left"},
        {40, "cpu.argon2 (3 of 7): run 2 of 3"},
        {31, "cpu.argon2 (3 of 7): run 2 of"},  // the last column stays free
        {21, "cpu.argon2 (3 of 7):"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(fittedProgress(step, 41, 115, 4, 160, c.width), c.line) << c.width;
    }
    std::ostringstream out;
    {
        ProgressLine line(out, 21);
        line.update({"cpu.argon2", 3, 7, 2, 3, false, 0, 100, 300, {}});
    }
    EXPECT_TRUE(out.str().starts_with("\r\033[Kcpu.argon2 (3 of 7):\r\033[K")) << out.str();
}

TEST(ProgressLine, SaysWhatIsDoneInPlaceOfTheRunCount) {
    std::ostringstream out;
    {
        ProgressLine line(out, 200);
        line.update({"gpu", 7, 7, 1, 3, false, 0, 5, 5, "checking for a graphics device"});
    }
    EXPECT_TRUE(out.str().starts_with("\r\033[Kgpu (7 of 7): checking for a graphics device, "))
        << out.str();
}

TEST(ProgressLine, NothingWhenNoRunStarted) {
    std::ostringstream out;
    { ProgressLine line(out); }
    EXPECT_EQ(out.str(), "");
}

}  // namespace
}  // namespace quintora::terminal
