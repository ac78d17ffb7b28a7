#include "service/http_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio/ssl.hpp>
#include <memory>
#include <thread>
#include <vector>

#include "service/http_session.h"
#include "service/log_queue.h"
#include "service/protocol.h"
#include "service/rate_limit.h"

namespace quintora::service {
namespace {

namespace asio = boost::asio;
using error_code = boost::system::error_code;
using serving::durationOf;
using serving::Server;
using serving::Session;
using serving::tcp;

// Lines waiting for a log that is not read: some seconds of a busy service's
// requests, a few MiB at most.
constexpr std::size_t kLogQueueLines = 16 * 1024;

// Accepts until closed; over the connection cap a client gets a short 503.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(Server& server, tcp::acceptor acceptor, asio::ssl::context* tls, bool extras)
        : server_(server),
          acceptor_(std::move(acceptor)),
          tls_(tls),
          extras_(extras),
          pause_(server.io) {}

    int port() const { return acceptor_.local_endpoint().port(); }

    void accept() {
        acceptor_.async_accept([self = shared_from_this()](error_code ec, tcp::socket s) {
            self->accepted(ec, std::move(s));
        });
    }

    void close() {
        error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    }

private:
    void accepted(error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            // Out of file descriptors, most likely: wait for connections to end.
            server_.log("accept: " + ec.message());
            pause_.expires_after(std::chrono::milliseconds(100));
            pause_.async_wait([self = shared_from_this()](error_code waitEc) {
                if (!waitEc) self->accept();
            });
            return;
        }
        error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::string peer = socket.remote_endpoint(ignored).address().to_string();
        if (const char* why = overCap(peer)) {
            refuseOverCap(std::move(socket), peer, why);
        } else if (tls_ != nullptr) {
            startTlsConnection(server_, std::move(socket), *tls_, std::move(peer), extras_);
        } else {
            startConnection(server_, std::move(socket), std::move(peer), extras_);
        }
        accept();
    }

    // "total" or "per_address" for a connection over that cap, else null.
    const char* overCap(const std::string& peer) const {
        const ServerOptions& o = server_.options;
        if (static_cast<int>(server_.sessions.size()) >= o.maxConnections) return "total";
        if (peer == o.trustedProxy) return nullptr;  // it speaks for many clients
        auto held = server_.perAddress.find(bucketOf(peer));
        if (held != server_.perAddress.end() && held->second >= o.maxConnectionsPerAddress) {
            return "per_address";
        }
        return nullptr;
    }

    // A fresh socket's send buffer takes this short reply at once.
    void refuseOverCap(tcp::socket socket, const std::string& peer, std::string_view why) {
        server_.log("refused a connection from " + peer + ": over the " + std::string(why) +
                    " connection cap");
        server_.observer.connectionRefused(why);
        static const std::string reply =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nRetry-After: 1\r\nContent-Length: " +
            std::to_string(
                refusalJson(Reason::overloaded, "too many open connections").dump().size()) +
            "\r\n\r\n" + refusalJson(Reason::overloaded, "too many open connections").dump();
        error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(reply), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    Server& server_;
    tcp::acceptor acceptor_;
    asio::ssl::context* tls_;
    const bool extras_;  // the listener of ServerOptions::extraListen
    asio::steady_timer pause_;
};

using Listeners = std::vector<std::shared_ptr<Listener>>;

std::unique_ptr<asio::ssl::context> tlsContext(const ServerOptions& o) {
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        throw std::runtime_error("--tls-cert and --tls-key go together");
    }
    if (o.tlsCert.empty()) return nullptr;
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    error_code ec;
    tls->use_certificate_chain_file(o.tlsCert, ec);
    if (!ec) tls->use_private_key_file(o.tlsKey, asio::ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        throw std::runtime_error("cannot use the TLS certificate " + o.tlsCert + " and key " +
                                 o.tlsKey + " (unreadable, not PEM, or not a pair)");
    }
    return tls;
}

tcp::acceptor bound(asio::io_context& io, const ListenAddress& o) {
    error_code ec;
    auto address = asio::ip::make_address(o.host, ec);
    tcp::acceptor acceptor(io);
    if (!ec) {
        tcp::endpoint at(address, static_cast<unsigned short>(o.port));
        acceptor.open(at.protocol(), ec);
        // A quick restart may bind while the old connections linger; SO_REUSEPORT,
        // which would let a second service share the port silently, is not set.
        if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
        if (!ec) acceptor.bind(at, ec);
        if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    }
    if (ec) {
        throw std::runtime_error("cannot listen on " + o.host + ":" + std::to_string(o.port) +
                                 " (in use, or not an address here)");
    }
    return acceptor;
}

// SCHEME://HOST:PORT, an IPv6 host in brackets.
std::string urlOf(const std::string& scheme, const std::string& host, int port) {
    const std::string shown = host.find(':') == std::string::npos ? host : "[" + host + "]";
    return scheme + "://" + shown + ":" + std::to_string(port);
}

// "/metrics", or the extra routes' paths joined by ", ".
std::string extraPaths(const ServerOptions& o) {
    std::string paths;
    for (const auto& [path, call] : o.extraGets) paths += (paths.empty() ? "" : ", ") + path;
    return paths;
}

// Each connection is a file descriptor: take the most the system allows us,
// so that the connection cap, not the descriptor limit, is what refuses.
void raiseDescriptorLimit() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// Blocks SIGTERM and SIGINT for this thread and every thread it starts, so that
// only the waiter below takes them. They stay blocked after serve() returns:
// the process is on its way out, and a signal that comes late (a second
// SIGTERM) must not turn a clean stop into a death by signal.
class SignalBlock {
public:
    SignalBlock() {
        sigemptyset(&set_);
        sigaddset(&set_, SIGTERM);
        sigaddset(&set_, SIGINT);
        pthread_sigmask(SIG_BLOCK, &set_, nullptr);
    }
    const sigset_t& set() const { return set_; }

private:
    sigset_t set_;
};

// Every live connection, held for the length of a loop over them: closing one
// may end it and change the map.
std::vector<std::shared_ptr<Session>> liveSessions(Server& server) {
    std::vector<std::shared_ptr<Session>> live;
    for (auto& [raw, weak] : server.sessions) {
        if (auto s = weak.lock()) live.push_back(std::move(s));
    }
    return live;
}

// SIGTERM: no new connections, idle ones closed, the others closed after their
// reply; at the drain deadline whatever is left is closed and the loop ends.
void beginDrain(Server& server, const Listeners& listeners) {
    if (server.draining) return;
    server.draining = true;
    server.log("stopping: finishing the requests in flight");
    for (const auto& listener : listeners) listener->close();
    for (auto& s : liveSessions(server)) s->drain();
    if (server.sessions.empty()) return;
    server.drainDeadline.expires_after(durationOf(server.options.drainSeconds));
    server.drainDeadline.async_wait([&server](error_code ec) {
        if (ec) return;  // the last connection ended first
        for (auto& s : liveSessions(server)) s->close();
        server.io.stop();
    });
}

}  // namespace

void serve(Service& service, const ServerOptions& options, const LogSink& sink) {
    SignalBlock block;
    raiseDescriptorLimit();
    std::unique_ptr<asio::ssl::context> tls = tlsContext(options);
    // Started after the signal block, so that its thread takes no signal either.
    LogQueue queue(sink, kLogQueueLines, service.observer());
    const LogSink log = [&queue](std::string_view line) { queue.push(line); };
    Server server(service, options, log);
    Listeners listeners;
    auto listen = [&](const ListenAddress& at, bool extras) {
        listeners.push_back(
            std::make_shared<Listener>(server, bound(server.io, at), tls.get(), extras));
        listeners.back()->accept();
        return urlOf(tls ? "https" : "http", at.host, listeners.back()->port());
    };
    // Both bound before either is named: a port taken fails the start.
    std::string extrasUrl;
    if (options.extraListen) extrasUrl = listen(*options.extraListen, true);
    const std::string url = listen({options.host, options.port}, false);
    if (options.extraListen) log("serving " + extraPaths(options) + " on " + extrasUrl);
    log("listening on " + url);

    std::atomic<bool> done = false;
    std::thread waiter([&] {
        while (!done) {
            int sig = 0;
            sigwait(&block.set(), &sig);
            if (!done) asio::post(server.io, [&] { beginDrain(server, listeners); });
        }
    });
    // The loop ends when nothing is left to do after a drain (or at its deadline).
    server.io.run();
    server.running = false;
    done = true;
    pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
    waiter.join();
    // Database work already started finishes: a result is either committed or not
    // begun, never cut off in its transaction.
    server.workers.join();
    log("stopped");
}

}  // namespace quintora::service
