/*
 * Raises real signals in the test process to check what StopSignals notes, how it wakes a poll and
 * which handlers it leaves behind.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

namespace quintora::platform {
namespace {

// A null new action makes sigaction report the current one without changing it.
struct sigaction handlerOf(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now;
}

TEST(StopSignals, NotesTheFirstSignalWakesPollAndRestoresHandlers) {
    for (int signal : {SIGINT, SIGTERM}) {
        {
            StopSignals stop;
            EXPECT_FALSE(stop.requested());
            EXPECT_TRUE(stop.sleepFor(std::chrono::milliseconds(10)));
            ::raise(signal);
            ::raise(signal == SIGINT ? SIGTERM : SIGINT);
            // The other signal came second and must not replace the first.
            EXPECT_EQ(stop.received(), signal);
            // Must return at once, not after 10 s.
            EXPECT_FALSE(stop.sleepFor(std::chrono::milliseconds(10000)));
            pollfd p{stop.fd(), POLLIN, 0};
            EXPECT_EQ(::poll(&p, 1, 0), 1);
        }
        EXPECT_EQ(handlerOf(SIGINT).sa_handler, SIG_DFL);
        EXPECT_EQ(handlerOf(SIGTERM).sa_handler, SIG_DFL);
    }
}

TEST(StopSignals, AnIgnoredSignalStaysIgnored) {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGINT, &ignore, nullptr);
    {
        StopSignals stop;
        EXPECT_EQ(handlerOf(SIGINT).sa_handler, SIG_IGN);
        ::raise(SIGINT);
        EXPECT_FALSE(stop.requested());
    }
    EXPECT_EQ(handlerOf(SIGINT).sa_handler, SIG_IGN);
    // Back to the default, which the test above expects to find for both signals.
    ignore.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &ignore, nullptr);
}

}  // namespace
}  // namespace quintora::platform
