// macOS: F_NOCACHE keeps the descriptor's data out of the unified buffer cache.
#include <fcntl.h>

#include <cerrno>
#include <cstring>

#include "disktest/directio/direct_io.h"

namespace quintora::disktest::directio {

std::string switchOffCaching(int fd, const SystemCalls& calls) {
    int flags = calls.fcntl(fd, F_GETFL, 0);
    if (flags >= 0) calls.fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    if (calls.fcntl(fd, F_NOCACHE, 1) == -1) {
        return std::string("Failed to set F_NOCACHE: ") + std::strerror(errno);
    }
    return "";
}

}  // namespace quintora::disktest::directio
