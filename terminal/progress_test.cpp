#include "terminal/progress.h"

#include <gtest/gtest.h>

#include <atomic>
#include <sstream>

namespace quintora::terminal {
namespace {

using namespace std::chrono_literals;

ProgressState state(int measurement, const char* name, int run, bool rerun, double left,
                    double most) {
    return {name, measurement, 5, run, rerun, left, most};
}

// A clock the test moves; read by the line's thread too.
struct TestClock {
    std::atomic<long long> seconds{0};
    ProgressLine::Clock::time_point now() const {
        return ProgressLine::Clock::time_point(std::chrono::seconds(seconds.load()));
    }
};

// The line is drawn in place on every update, and cleared when it stops.
TEST(ProgressLine, RedrawsInPlaceAndClearsAtTheEnd) {
    std::ostringstream out;
    TestClock clock;
    {
        ProgressLine line(out, std::nullopt, [&clock] { return clock.now(); });
        line.update(state(1, "cpu.int", 1, false, 20, 20));
        clock.seconds = 41;
        line.update(state(1, "cpu.int", 4, true, 10, 130));
        line.stop();
        line.update(state(2, "mem", 1, false, 5, 5));  // after stop: nothing more
    }
    EXPECT_EQ(out.str(),
              "\r\033[Kmeasurement 1 of 5, cpu.int run 1, 0:00 elapsed, about 0:20 left"
              "\r\033[Kmeasurement 1 of 5, cpu.int run 4 (re-run), 0:41 elapsed, about 0:10 "
              "left (at most 2:10)"
              "\r\033[K");
}

TEST(ProgressLine, CutToTheWidthSoTheTerminalNeverWrapsIt) {
    std::ostringstream out;
    TestClock clock;
    {
        ProgressLine line(out, 30, [&clock] { return clock.now(); });
        line.update(state(3, "cpu.argon2", 2, false, 100, 300));
    }
    EXPECT_EQ(out.str(), "\r\033[Kmeasurement 3 of 5, cpu.argon\r\033[K");
}

TEST(ProgressLine, NothingWhenNoRunStarted) {
    std::ostringstream out;
    { ProgressLine line(out); }
    EXPECT_EQ(out.str(), "");
}

TEST(ProgressText, EstimatesCountDownAndTheBoundShowsOnlyWhereReRunsMayCome) {
    EXPECT_EQ(progressText(state(2, "mem", 3, false, 115, 115), 41, 0),
              "measurement 2 of 5, mem run 3, 0:41 elapsed, about 1:55 left");
    EXPECT_EQ(progressText(state(2, "mem", 3, false, 115, 190), 50, 9),
              "measurement 2 of 5, mem run 3, 0:50 elapsed, about 1:46 left (at most 3:01)");
    EXPECT_EQ(progressText(state(5, "gpu", 1, false, 5, 5), 70, 9),
              "measurement 5 of 5, gpu run 1, 1:10 elapsed, about 0:00 left");
}

}  // namespace
}  // namespace quintora::terminal
