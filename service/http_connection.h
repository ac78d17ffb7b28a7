#pragma once
// One connection of the HTTP server over a stream type (internal to the
// service): included once per stream, by http_connection_plain.cpp and
// http_connection_tls.cpp.

#include <boost/asio/ssl/stream_base.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "service/http_session.h"
#include "service/protocol.h"
#include "service/rate_limit.h"
#include "service/router.h"

namespace quintora::service::serving {

namespace beast = boost::beast;
namespace http = beast::http;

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

inline http::response<http::string_body> responseOf(const Reply& reply, unsigned version,
                                                    bool head) {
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
    HttpConnection(Server& server, Stream stream, std::string peer, bool extraListener)
        : server_(server),
          stream_(std::move(stream)),
          peer_(std::move(peer)),
          address_(bucketOf(peer_)),
          extraListener_(extraListener) {}

    ~HttpConnection() override {
        releaseBody();
        if (--server_.perAddress[address_] == 0) server_.perAddress.erase(address_);
        server_.sessions.erase(this);
        server_.observer.connectionClosed();
        server_.closed();
    }

    void start() {
        server_.sessions.emplace(this, this->weak_from_this());
        ++server_.perAddress[address_];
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
    // Its length is held against the bodies' budget from now to its reply.
    void readBody() {
        const ServerOptions& o = server_.options;
        auto& req = parser_->get();
        if (parser_->is_done()) return dispatch();
        std::uint64_t length = parser_->content_length().value_or(o.maxBody);
        if (!server_.bodies.reserve(length)) return refuseOverBudget();
        bodyHeld_ = length;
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

    // Unread, like a body too large: the connection ends after the reply.
    void refuseOverBudget() {
        std::string path(parser_->get().target());
        path = path.substr(0, path.find('?'));
        Routed r{refusalReply(path, Reason::overloaded,
                              "the service holds as many request bodies as it may; try again", 1),
                 "unreadable", path};
        send(std::move(r), std::string(parser_->get().method_string()), 11, false, false);
    }

    void releaseBody() {
        server_.bodies.release(bodyHeld_);
        bodyHeld_ = 0;
    }

    void dispatch() {
        auto self = this->shared_from_this();
        // The work guard keeps the I/O loop running until the reply is handed back.
        asio::post(server_.workers, [self, guard = asio::make_work_guard(server_.io)]() mutable {
            auto& req = self->parser_->get();
            std::string forwarded(req["X-Forwarded-For"]);
            Request request{
                req.method_string(),
                req.target(),
                req.body(),
                clientAddress(self->peer_, self->server_.options.trustedProxy, forwarded),
                [&req](std::string_view name) { return req[name]; },
                self->extraListener_};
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
        releaseBody();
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
    const std::string address_;   // what the per-address cap counts
    const bool extraListener_;    // it serves the extra routes alone
    std::uint64_t bodyHeld_ = 0;  // of the bodies' budget
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::string_body>> parser_;
    Clock::time_point firstByte_;
    bool idle_ = true;
};

}  // namespace quintora::service::serving
