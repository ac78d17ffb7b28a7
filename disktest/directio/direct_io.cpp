// Linux: O_DIRECT, switched on after the plain open so that a file system that
// refuses it is told apart from a failed open.
#include "disktest/directio/direct_io.h"

#include <fcntl.h>

#include <cerrno>
#include <cstring>

namespace quintora::disktest::directio {

std::string switchOffCaching(int fd, const SystemCalls& calls) {
    int flags = calls.fcntl(fd, F_GETFL, 0);
    if (flags < 0 || calls.fcntl(fd, F_SETFL, (flags & ~O_NONBLOCK) | O_DIRECT) != 0) {
        return std::string("Failed to set O_DIRECT: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace quintora::disktest::directio
