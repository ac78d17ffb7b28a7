#pragma once
// POSIX input and output helpers shared by every program. Failures come back
// as an errno value (0: none), for the caller's own message.

#include <cerrno>
#include <iosfwd>
#include <string_view>

namespace quintora::platform {

// Calls f again while it fails with EINTR. Never for close: after an
// interrupted close the descriptor is gone, and a retry could close another.
template <class F>
auto retryOnEintr(F f) {
    auto r = f();
    while (r < 0 && errno == EINTR) r = f();
    return r;
}

// Writes every byte to fd; returns 0, or the errno of the write that failed
// (ENOSPC for a write that made no progress).
int writeAll(int fd, std::string_view data);

// The end of a program that printed its result on std::cout: flushes it and
// checks that every byte reached standard output. Returns status when it did;
// otherwise writes "PROGRAM: cannot write the result: REASON" to err and
// returns 1, so a lost result is never reported as success.
int finishResult(std::string_view program, std::ostream& err, int status = 0);

// The same message for a write that failed with the given errno; returns 1.
int resultWriteFailed(std::string_view program, std::ostream& err, int error);

}  // namespace quintora::platform
