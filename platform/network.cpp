/*
 * Tries a host's addresses in turn with a blocking connect and reports only the outcome, closing
 * each socket at once.
 */
#include "platform/network.h"

#include <netdb.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>

namespace quintora::platform {

int connectError(const std::string& host, int port, int timeoutSeconds) {
    addrinfo hints{};
    // Without a type, an address could be listed once per socket type and tried again.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0) return kUnresolved;
    int error = 0;
    // The timeout holds per address: two silent ones at 10 seconds can take 20. A later success
    // clears an earlier error.
    for (const addrinfo* a = found; a; a = a->ai_next) {
        const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) {
            error = errno;
            continue;
        }
        // On Linux the send timeout bounds a blocking connect too (EINPROGRESS past it).
        const timeval bound{timeoutSeconds, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &bound, sizeof bound);
        const bool connected = ::connect(fd, a->ai_addr, a->ai_addrlen) == 0;
        // Must come before close, which may change errno.
        error = connected ? 0 : errno == EINPROGRESS ? ETIMEDOUT : errno;
        ::close(fd);
        if (connected) break;
    }
    ::freeaddrinfo(found);
    return error;
}

}  // namespace quintora::platform
