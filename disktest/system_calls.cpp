/*
 * Fills the SystemCalls table, in the order of its fields, with the real calls; open and fcntl are
 * variadic, so lambdas with fixed parameters wrap them.
 */
#include "disktest/system_calls.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quintora::disktest {

const SystemCalls& realSystemCalls() {
    static const SystemCalls calls = {
        [](const char* name, int flags, mode_t mode) { return ::open(name, flags, mode); },
        [](int fd, int command, int argument) { return ::fcntl(fd, command, argument); },
        ::write,
        ::read,
        ::close,
        ::unlink,
        ::flock,
    };
    return calls;
}

}  // namespace quintora::disktest
