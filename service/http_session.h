#pragma once
// What the HTTP server's connections share with the server that accepts them
// (internal to the service). A connection of each kind of stream is compiled
// on its own: Beast's templates for one stream are a build's longest file.

#include <algorithm>
#include <boost/asio.hpp>
#include <boost/asio/ssl/context.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>

#include "service/http_server.h"
#include "service/observer.h"

namespace quintora::service::serving {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

inline Clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

class Session {
public:
    virtual ~Session() = default;
    virtual void drain() = 0;  // SIGTERM: close if idle, else close after the reply
    virtual void close() = 0;  // now
};

// The bytes of request bodies that connections may hold at once; touched on
// the I/O thread only.
class BodyBudget {
public:
    explicit BodyBudget(std::uint64_t limit) : limit_(limit) {}
    // True, with `bytes` counted as held, when they fit beside what is held.
    bool reserve(std::uint64_t bytes) {
        if (bytes > limit_ - held_) return false;
        held_ += bytes;
        return true;
    }
    void release(std::uint64_t bytes) { held_ -= bytes; }

private:
    const std::uint64_t limit_;
    std::uint64_t held_ = 0;
};

// What every connection shares. The order of the members is their order of
// destruction, reversed: the I/O loop destroys the connections it still holds,
// and they take themselves out of `sessions`.
struct Server {
    Server(Service& s, const ServerOptions& o, const LogSink& l)
        : service(s),
          options(o),
          log(l),
          observer(s.observer()),
          workers(static_cast<std::size_t>(std::max(o.threads, 1))),
          bodies(o.bodyBudget) {}

    Service& service;
    const ServerOptions& options;
    const LogSink& log;
    Observer& observer;
    // The live connections; touched on the I/O thread only.
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    // The live connections of each address (its rate-limit bucket: an IPv6 /64).
    std::unordered_map<std::string, int> perAddress;
    asio::io_context io{1};
    asio::thread_pool workers;  // the database work; requests handled at once
    asio::steady_timer drainDeadline{io};
    BodyBudget bodies;
    bool draining = false;
    bool running = true;  // false once the loop has ended

    // The last connection of a drain ends the loop at once.
    void closed() {
        if (draining && running && sessions.empty()) drainDeadline.cancel();
    }
};

// Serves HTTP on an accepted socket until the client or the server ends it;
// `extraListener`: it came in on ServerOptions::extraListen.
void startConnection(Server& server, tcp::socket socket, std::string peer, bool extraListener);
// The same after a TLS handshake under `tls`.
void startTlsConnection(Server& server, tcp::socket socket, asio::ssl::context& tls,
                        std::string peer, bool extraListener);

}  // namespace quintora::service::serving
