/*
 * Carries bytes through partial writes, and turns a failed final flush of standard output into a
 * message and exit status 1.
 */
#include "platform/io.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <iostream>

namespace quintora::platform {

int writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = retryOnEintr([&] { return ::write(fd, data.data(), data.size()); });
        if (n < 0) return errno;
        // Without this, a write that takes nothing would loop forever.
        if (n == 0) return ENOSPC;
        // A write may be short: 3 of 10 bytes taken leaves 7 for the next turn.
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

int finishResult(std::string_view program, std::ostream& err, int status) {
    // When an earlier write already failed, errno still holds its reason.
    if (!std::cout.fail() && !std::ferror(stdout)) errno = 0;
    // std::cout goes first because its flush may only move bytes into stdout's buffer.
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int error = errno;
    if (flushed && !std::cout.fail() && !std::ferror(stdout)) return status;
    // A stream can fail with errno still 0; EIO keeps the message from naming success as the
    // reason.
    return resultWriteFailed(program, err, error != 0 ? error : EIO);
}

int resultWriteFailed(std::string_view program, std::ostream& err, int error) {
    err << program << ": cannot write the result: " << std::strerror(error) << '\n';
    return 1;
}

}  // namespace quintora::platform
