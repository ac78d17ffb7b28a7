// What a connection attempt runs into, on 127.0.0.1 only.
#include "platform/network.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "testing/daemon.h"

namespace quintora::platform {
namespace {

// A port of 127.0.0.1 that something listens on while it lives.
struct Listener {
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&a), size), 0);
        EXPECT_EQ(::listen(fd, 1), 0);
        EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size), 0);
        port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int port = 0;
};

TEST(Network, TellsARefusedConnectionFromAnUnknownName) {
    const Listener listening;
    const struct {
        std::string host;
        int port;
        int error;
    } cases[] = {
        {"127.0.0.1", listening.port, 0},
        {"127.0.0.1", testkit::freePort(), ECONNREFUSED},
        // .invalid never resolves, and a resolver that cannot be asked says the same.
        {"no-such-host.invalid", 80, kUnresolved},
    };
    for (const auto& c : cases) EXPECT_EQ(connectError(c.host, c.port, 10), c.error) << c.host;
}

}  // namespace
}  // namespace quintora::platform
