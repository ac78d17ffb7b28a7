/*
 * Drains a descriptor in chunks of up to 64 KiB until end of file, a failed read or the limit.
 */
#include "platform/input.h"

#include <unistd.h>

#include <cerrno>

#include "platform/io.h"

namespace quintora::platform {

int readAll(int fd, std::string& out, std::size_t limit) {
    char buffer[65536];
    std::size_t total = 0;
    while (true) {
        ssize_t n = retryOnEintr([&] { return ::read(fd, buffer, sizeof buffer); });
        if (n < 0) return errno;
        if (n == 0) return 0;
        total += static_cast<std::size_t>(n);
        // Tested before appending: with limit 10, two 6-byte reads give EFBIG and leave 6 bytes in
        // out.
        if (total > limit) return EFBIG;
        out.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace quintora::platform
