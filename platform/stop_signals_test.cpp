/*
 * Raises real signals in the test process and checks what StopSignals notes, what poll sees and
 * which handlers are left afterwards. Handlers belong to the whole process, so a test that changes
 * them puts them back at its end. quietThread is checked through the mask its thread reads.
 */
#include "platform/stop_signals.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <algorithm>

namespace quintora::platform {
namespace {

struct sigaction handlerOf(int signal) {
    struct sigaction now {};
    ::sigaction(signal, nullptr, &now);
    return now;
}

TEST(StopSignals, NotesTheFirstSignalWakesPollAndRestoresHandlers) {
    for (int signal : stopSignals()) {
        SCOPED_TRACE(signal);
        {
            StopSignals stop;
            // From the second round on this also shows that the constructor clears the signal
            // noted before.
            EXPECT_FALSE(stop.requested());
            EXPECT_TRUE(stop.sleepFor(std::chrono::milliseconds(10)));
            ::raise(signal);
            ::raise(signal == SIGINT ? SIGTERM : SIGINT);
            EXPECT_EQ(stop.received(), signal);
            // Returns at once although 10 seconds are asked for, since the signals came before the
            // call.
            EXPECT_FALSE(stop.sleepFor(std::chrono::milliseconds(10000)));
            pollfd p{stop.fd(), POLLIN, 0};
            // With a timeout of 0 poll only looks: 1 means the byte is still unread.
            EXPECT_EQ(::poll(&p, 1, 0), 1);
        }
        for (int s : stopSignals()) EXPECT_EQ(handlerOf(s).sa_handler, SIG_DFL) << s;
    }
}

// A helper started before the process blocks its stop signals takes none of
// them, and its starter's mask is as it was.
TEST(QuietThread, TakesNoStopSignalAndLeavesItsStarterAsItWas) {
    sigset_t before, after, inThread;
    pthread_sigmask(SIG_SETMASK, nullptr, &before);
    std::thread t = quietThread([&] { pthread_sigmask(SIG_SETMASK, nullptr, &inThread); });
    // The thread writes inThread, so it may be read only after this.
    t.join();
    pthread_sigmask(SIG_SETMASK, nullptr, &after);
    for (int signal : stopSignals()) {
        EXPECT_TRUE(sigismember(&inThread, signal)) << signal;
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal)) << signal;
    }
}

// Every signal that would end a process unless caught, faults and SIGPIPE
// aside, is a stop request: a terminal's hangup as much as Ctrl-C.
TEST(StopSignals, EveryCatchableEndingSignalButFaultsAndPipesIsOne) {
    const std::vector<int>& stops = stopSignals();
    auto isStop = [&](int s) { return std::find(stops.begin(), stops.end(), s) != stops.end(); };
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF,
                  SIGXCPU, SIGXFSZ, SIGIO, SIGPWR, SIGSTKFLT, SIGRTMIN, SIGRTMAX}) {
        EXPECT_TRUE(isStop(s)) << s;
    }
    // SIGKILL and SIGSTOP cannot be caught; SIGCHLD, SIGWINCH and SIGCONT do not end a process by
    // default.
    for (int s : {SIGPIPE, SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGSYS, SIGTRAP, SIGKILL,
                  SIGSTOP, SIGCHLD, SIGWINCH, SIGCONT}) {
        EXPECT_FALSE(isStop(s)) << s;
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
    // Back to the default, which the first test expects of every stop signal.
    ignore.sa_handler = SIG_DFL;
    ::sigaction(SIGINT, &ignore, nullptr);
}

}  // namespace
}  // namespace quintora::platform
