#include "service/http_server.h"

#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>
#include <unordered_map>
#include <vector>

#include "service/protocol.h"
#include "service/router.h"

namespace quintora::service {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;
using Seconds = std::chrono::duration<double>;

// A request head larger than this is refused (431): enough for any client of
// the protocol, small enough that a connection's buffer stays small.
constexpr std::uint32_t kMaxHead = 16 * 1024;
// After a reply that ends a connection the client may still be sending (a body
// refused unread): its bytes are read and dropped for this long, so that
// closing does not reset the connection before the client has read the reply.
constexpr auto kLingerTime = std::chrono::seconds(2);
constexpr std::size_t kLingerBytes = 256 * 1024;
// After SIGTERM, how long an idle connection may still begin a request.
constexpr auto kDrainGrace = std::chrono::milliseconds(500);

Clock::duration durationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(Seconds(seconds));
}

class Session {
public:
    virtual ~Session() = default;
    virtual void drain() = 0;  // SIGTERM: close if idle, else close after the reply
    virtual void close() = 0;  // now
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
          workers(static_cast<std::size_t>(std::max(o.threads, 1))) {}

    Service& service;
    const ServerOptions& options;
    const LogSink& log;
    Observer& observer;
    // The live connections; touched on the I/O thread only.
    std::unordered_map<Session*, std::weak_ptr<Session>> sessions;
    asio::io_context io{1};
    asio::thread_pool workers;  // the database work; requests handled at once
    asio::steady_timer drainDeadline{io};
    bool draining = false;
    bool running = true;  // false once the loop has ended

    // The last connection of a drain ends the loop at once.
    void closed() {
        if (draining && running && sessions.empty()) drainDeadline.cancel();
    }
};

http::response<http::string_body> responseOf(const Reply& reply, unsigned version, bool head) {
    http::response<http::string_body> res{static_cast<http::status>(reply.status), version};
    for (const auto& [name, value] : reply.headers) res.set(name, value);
    // 204 and 304 have no body, and no length either: a 304's length would
    // have to be the page's.
    if (reply.status == 204 || reply.status == 304) return res;
    res.set(http::field::content_type, reply.contentType);
    res.body() = reply.body;
    res.prepare_payload();
    if (head) res.body().clear();  // the length stays that of the GET reply
    return res;
}

template <class Stream>
class HttpConnection : public Session, public std::enable_shared_from_this<HttpConnection<Stream>> {
public:
    HttpConnection(Server& server, Stream stream, std::string peer)
        : server_(server), stream_(std::move(stream)), peer_(std::move(peer)) {}

    ~HttpConnection() override {
        server_.sessions.erase(this);
        server_.observer.connectionClosed();
        server_.closed();
    }

    void start() {
        server_.sessions.emplace(this, this->weak_from_this());
        server_.observer.connectionOpened();
        if constexpr (std::is_same_v<Stream, beast::tcp_stream>) {
            waitForRequest();
        } else {
            beast::get_lowest_layer(stream_).expires_after(durationOf(server_.options.headSeconds));
            stream_.async_handshake(asio::ssl::stream_base::server,
                                    [self = this->shared_from_this()](beast::error_code ec) {
                                        if (!ec) self->waitForRequest();
                                    });
        }
    }

    // An idle connection gets a moment more, not an end at once: bytes of its
    // next request may have arrived already (in the socket, or read and on
    // their way to this connection), and that request is served like the others.
    void drain() override {
        if (idle_) socket().expires_after(kDrainGrace);
    }

    void close() override {
        beast::error_code ignored;
        beast::get_lowest_layer(stream_).socket().close(ignored);
    }

private:
    auto& socket() { return beast::get_lowest_layer(stream_); }

    // Between requests: the idle timeout runs until the next request's first byte.
    void waitForRequest() {
        idle_ = true;
        if (buffer_.size() > 0) return readHead(Clock::now());  // pipelined
        socket().expires_after(server_.draining ? kDrainGrace
                                                : durationOf(server_.options.idleSeconds));
        stream_.async_read_some(buffer_.prepare(4096), [self = this->shared_from_this()](
                                                           beast::error_code ec, std::size_t n) {
            if (ec) return;  // closed, reset, or idle too long
            self->buffer_.commit(n);
            self->readHead(Clock::now());
        });
    }

    void readHead(Clock::time_point firstByte) {
        idle_ = false;
        firstByte_ = firstByte;
        parser_.emplace();
        parser_->header_limit(kMaxHead);
        parser_->body_limit(server_.options.maxBody);
        socket().expires_at(firstByte + durationOf(server_.options.headSeconds));
        http::async_read_header(
            stream_, buffer_, *parser_,
            [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                if (ec) return self->refuseUnread(ec);
                self->readBody();
            });
    }

    // The body gets a deadline of its own: one head deadline, plus its length
    // (or the largest body, for a chunked one) at the slowest rate accepted.
    void readBody() {
        const ServerOptions& o = server_.options;
        auto& req = parser_->get();
        if (parser_->is_done()) return dispatch();
        std::uint64_t length = parser_->content_length().value_or(o.maxBody);
        socket().expires_after(durationOf(o.headSeconds + length / o.bodyBytesPerSecond));
        if (beast::iequals(req[http::field::expect], "100-continue")) {
            auto cont =
                std::make_shared<http::response<http::empty_body>>(http::status::continue_, 11);
            http::async_write(
                stream_, *cont,
                [self = this->shared_from_this(), cont](beast::error_code ec, std::size_t) {
                    if (ec) return;
                    self->readRestOfBody();
                });
            return;
        }
        readRestOfBody();
    }

    void readRestOfBody() {
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                             if (ec) return self->refuseUnread(ec);
                             self->dispatch();
                         });
    }

    // A request that could not be read whole: answered when there is someone
    // to answer, then the connection ends.
    void refuseUnread(beast::error_code ec) {
        // A deadline that passed has closed the socket already (the stream's
        // timer does): a client too slow for it gets no reply.
        if (ec == http::error::end_of_stream || ec == asio::error::operation_aborted ||
            ec == asio::error::connection_reset || ec == asio::error::bad_descriptor ||
            ec == beast::error::timeout || ec == asio::error::eof) {
            return;
        }
        Reason reason = Reason::badRequest;
        std::string message = "the request could not be read";
        if (ec == http::error::body_limit) {
            reason = Reason::bodyTooLarge;
            message =
                "the body is larger than " + std::to_string(server_.options.maxBody) + " bytes";
        } else if (ec == http::error::header_limit) {
            message = "the request head is larger than " + std::to_string(kMaxHead) + " bytes";
        }
        std::string path(parser_ ? parser_->get().target() : "");
        path = path.substr(0, path.find('?'));
        std::string method(parser_ ? parser_->get().method_string() : "");
        Routed r{refusalReply(path, reason, message), "unreadable", path};
        send(std::move(r), method.empty() ? "-" : method, 11, false, false);
    }

    void dispatch() {
        auto self = this->shared_from_this();
        // The work guard keeps the I/O loop running until the reply is handed back.
        asio::post(server_.workers, [self, guard = asio::make_work_guard(server_.io)]() mutable {
            auto& req = self->parser_->get();
            std::string forwarded(req["X-Forwarded-For"]);
            Request request{
                req.method_string(), req.target(), req.body(),
                clientAddress(self->peer_, self->server_.options.trustedProxy, forwarded),
                [&req](std::string_view name) { return req[name]; }};
            Routed routed =
                route(self->server_.service, self->server_.options, request, self->server_.log);
            // The connection's last owner may be this reply: it must end on the
            // I/O thread, which alone touches the connection table.
            asio::io_context& io = self->server_.io;
            asio::post(io, [self = std::move(self), routed = std::move(routed)]() mutable {
                auto& req = self->parser_->get();
                self->send(std::move(routed), std::string(req.method_string()), req.version(),
                           req.keep_alive(), req.method() == http::verb::head);
            });
        });
    }

    void send(Routed routed, std::string method, unsigned version, bool keepAlive, bool head) {
        auto res = std::make_shared<http::response<http::string_body>>(
            responseOf(routed.reply, version, head));
        keepAlive = keepAlive && !server_.draining && routed.route != "unreadable";
        res->keep_alive(keepAlive);
        const ServerOptions& o = server_.options;
        socket().expires_after(
            durationOf(o.headSeconds + res->body().size() / o.bodyBytesPerSecond));
        http::async_write(
            stream_, *res,
            [self = this->shared_from_this(), res, routed = std::move(routed),
             method = std::move(method), keepAlive](beast::error_code ec, std::size_t) {
                self->finished(method, routed, ec ? 0 : res->result_int());
                if (ec) return;
                if (keepAlive) return self->waitForRequest();
                self->linger();
            });
    }

    void finished(const std::string& method, const Routed& routed, int status) {
        auto elapsed = Clock::now() - firstByte_;
        char ms[32];
        std::snprintf(ms, sizeof ms, "%.1f",
                      std::chrono::duration<double, std::milli>(elapsed).count());
        server_.log(method + " " + routed.path + " " + std::to_string(status) + " " + ms + "ms");
        server_.observer.requestFinished(method, routed.route, status, elapsed);
        parser_.reset();
    }

    // Ends the connection after its last reply: no more to send, and whatever
    // the client still sends is read and dropped until it closes its side.
    void linger() {
        beast::error_code ignored;
        socket().socket().shutdown(tcp::socket::shutdown_send, ignored);
        socket().expires_after(kLingerTime);
        drainInput(0);
    }

    void drainInput(std::size_t read) {
        if (read > kLingerBytes) return close();
        buffer_.consume(buffer_.size());
        socket().async_read_some(buffer_.prepare(4096), [self = this->shared_from_this(), read](
                                                            beast::error_code ec, std::size_t n) {
            if (ec) return self->close();
            self->drainInput(read + n);
        });
    }

    Server& server_;
    Stream stream_;
    const std::string peer_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point firstByte_;
    bool idle_ = true;
};

// Accepts until closed; over the connection cap a client gets a short 503.
class Listener : public std::enable_shared_from_this<Listener> {
public:
    Listener(Server& server, tcp::acceptor acceptor, asio::ssl::context* tls)
        : server_(server), acceptor_(std::move(acceptor)), tls_(tls), pause_(server.io) {}

    void accept() {
        acceptor_.async_accept([self = shared_from_this()](beast::error_code ec, tcp::socket s) {
            self->accepted(ec, std::move(s));
        });
    }

    void close() {
        beast::error_code ignored;
        acceptor_.close(ignored);
        pause_.cancel();
    }

private:
    void accepted(beast::error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !acceptor_.is_open()) return;
        if (ec) {
            // Out of file descriptors, most likely: wait for connections to end.
            server_.log("accept: " + ec.message());
            pause_.expires_after(std::chrono::milliseconds(100));
            pause_.async_wait([self = shared_from_this()](beast::error_code waitEc) {
                if (!waitEc) self->accept();
            });
            return;
        }
        beast::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        std::string peer = socket.remote_endpoint(ignored).address().to_string();
        if (static_cast<int>(server_.sessions.size()) >= server_.options.maxConnections) {
            refuseOverCap(std::move(socket));
        } else if (tls_ != nullptr) {
            std::make_shared<HttpConnection<beast::ssl_stream<beast::tcp_stream>>>(
                server_, beast::ssl_stream<beast::tcp_stream>(std::move(socket), *tls_),
                std::move(peer))
                ->start();
        } else {
            std::make_shared<HttpConnection<beast::tcp_stream>>(
                server_, beast::tcp_stream(std::move(socket)), std::move(peer))
                ->start();
        }
        accept();
    }

    // A fresh socket's send buffer takes this short reply at once.
    void refuseOverCap(tcp::socket socket) {
        static const std::string reply =
            "HTTP/1.1 503 Service Unavailable\r\nContent-Type: application/json\r\n"
            "Connection: close\r\nRetry-After: 1\r\nContent-Length: " +
            std::to_string(
                refusalJson(Reason::overloaded, "too many open connections").dump().size()) +
            "\r\n\r\n" + refusalJson(Reason::overloaded, "too many open connections").dump();
        beast::error_code ignored;
        socket.non_blocking(true, ignored);
        socket.write_some(asio::buffer(reply), ignored);
        socket.shutdown(tcp::socket::shutdown_send, ignored);
        socket.close(ignored);
    }

    Server& server_;
    tcp::acceptor acceptor_;
    asio::ssl::context* tls_;
    asio::steady_timer pause_;
};

std::unique_ptr<asio::ssl::context> tlsContext(const ServerOptions& o) {
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        throw std::runtime_error("--tls-cert and --tls-key go together");
    }
    if (o.tlsCert.empty()) return nullptr;
    auto tls = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
    tls->set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                     asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                     asio::ssl::context::no_tlsv1_1);
    beast::error_code ec;
    tls->use_certificate_chain_file(o.tlsCert, ec);
    if (!ec) tls->use_private_key_file(o.tlsKey, asio::ssl::context::pem, ec);
    if (ec || SSL_CTX_check_private_key(tls->native_handle()) != 1) {
        throw std::runtime_error("cannot use the TLS certificate " + o.tlsCert + " and key " +
                                 o.tlsKey + " (unreadable, not PEM, or not a pair)");
    }
    return tls;
}

tcp::acceptor bound(asio::io_context& io, const ServerOptions& o) {
    beast::error_code ec;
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
void beginDrain(Server& server, Listener& listener) {
    if (server.draining) return;
    server.draining = true;
    server.log("stopping: finishing the requests in flight");
    listener.close();
    for (auto& s : liveSessions(server)) s->drain();
    if (server.sessions.empty()) return;
    server.drainDeadline.expires_after(durationOf(server.options.drainSeconds));
    server.drainDeadline.async_wait([&server](beast::error_code ec) {
        if (ec) return;  // the last connection ended first
        for (auto& s : liveSessions(server)) s->close();
        server.io.stop();
    });
}

}  // namespace

void serve(Service& service, const ServerOptions& options, const LogSink& log) {
    SignalBlock block;
    raiseDescriptorLimit();
    std::unique_ptr<asio::ssl::context> tls = tlsContext(options);
    Server server(service, options, log);
    tcp::acceptor acceptor = bound(server.io, options);
    const int port = acceptor.local_endpoint().port();
    auto listener = std::make_shared<Listener>(server, std::move(acceptor), tls.get());
    listener->accept();

    std::string scheme = tls ? "https" : "http";
    std::string host =
        options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
    log("listening on " + scheme + "://" + host + ":" + std::to_string(port));

    std::atomic<bool> done = false;
    std::thread waiter([&] {
        while (!done) {
            int sig = 0;
            sigwait(&block.set(), &sig);
            if (!done) asio::post(server.io, [&] { beginDrain(server, *listener); });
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
