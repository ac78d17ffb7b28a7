#include "service/http_server.h"

#include <httplib.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "service/pages.h"
#include "service/protocol.h"

namespace quintora::service {
namespace {

using Clock = std::chrono::steady_clock;

// Idle keep-alive connections hold a worker until this runs out, also after
// SIGTERM; short enough for a prompt stop, long enough for a client's next request.
constexpr time_t kKeepAliveSeconds = 2;

// Pages may use their own inline style and SVG, nothing else: should escaping
// ever miss, a browser still runs no script from a client's text.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

// Set when routing starts, read by the logger on the same worker thread.
thread_local std::optional<Clock::time_point> requestStart;

bool isApi(const httplib::Request& req) {
    return req.path.starts_with("/api/");
}

void setReply(httplib::Response& res, const Reply& reply) {
    res.status = reply.status;
    for (const auto& [name, value] : reply.headers) res.set_header(name, value);
    if (reply.contentType.starts_with("text/html")) {
        res.set_header("Content-Security-Policy", kPagePolicy);
    }
    if (!reply.body.empty()) res.set_content(reply.body, reply.contentType.c_str());
}

void setRefusal(const httplib::Request& req, httplib::Response& res, Reason reason,
                const std::string& message) {
    int status = httpStatus(reason);
    if (isApi(req)) {
        setReply(res, {status, "application/json", refusalJson(reason, message).dump(), {}});
    } else {
        setReply(res, {status, "text/html; charset=utf-8", messagePage(status, message), {}});
    }
    if (reason == Reason::unauthorized) res.set_header("WWW-Authenticate", "Bearer");
}

// Runs one request's call on the service and turns its outcome into the
// response; faults of the service are logged and answered without details.
template <class F>
void respond(const httplib::Request& req, httplib::Response& res, Service& s, const LogSink& log,
             F&& call) {
    try {
        setReply(res, call());
    } catch (const Refused& e) {
        setRefusal(req, res, e.reason(), e.what());
    } catch (const store::StoreError& e) {
        s.counters().storeError();
        log(std::string("database error: ") + e.what());
        setRefusal(req, res, Reason::databaseUnavailable, "the database is unavailable");
    } catch (const std::exception& e) {
        log(std::string("internal error: ") + e.what());
        setRefusal(req, res, Reason::internalError, "internal error");
    }
}

// The body, read up to the limit. httplib refuses a declared length over it
// before reading (and sets 413); a chunked body is cut off here.
Reply submitFrom(Service& service, const httplib::ContentReader& reader, httplib::Response& res,
                 std::size_t maxBody) {
    std::string body;
    bool tooLarge = false;
    bool read = reader([&](const char* data, std::size_t length) {
        tooLarge = body.size() + length > maxBody;
        if (!tooLarge) body.append(data, length);
        return !tooLarge;
    });
    if (tooLarge || res.status == 413) {
        throw Refused(Reason::bodyTooLarge,
                      "the body is larger than " + std::to_string(maxBody) + " bytes");
    }
    if (!read) throw Refused(Reason::badRequest, "the body could not be read");
    return service.submit(body);
}

// Counts a submission's outcome: saved (which redeems its challenge), or
// refused and why.
template <class F>
Reply counted(ServiceMetrics& m, F&& submit) {
    try {
        Reply r = submit();
        m.submissionAccepted();
        m.challengeRedeemed();
        m.resultStored();
        return r;
    } catch (const Refused& e) {
        m.submissionRefused(reasonName(e.reason()));
        if (e.reason() == Reason::expiredChallenge) m.challengeExpired();
        throw;
    }
}

Query queryOf(const httplib::Request& req) {
    Query q;
    for (const auto& [name, value] : req.params) q.emplace(name, value);
    return q;
}

void addRoutes(httplib::Server& svr, Service& s, const ServerOptions& o, const LogSink& log) {
    using httplib::Request;
    using httplib::Response;
    svr.Post("/api/v1/challenges", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] {
            Reply r = s.createChallenge();
            s.counters().challengeIssued();
            return r;
        });
    });
    svr.Post("/api/v1/results", [&s, &log, max = o.maxBody](const Request& req, Response& res,
                                                            const httplib::ContentReader& reader) {
        respond(req, res, s, log, [&] {
            return counted(s.counters(), [&] { return submitFrom(s, reader, res, max); });
        });
    });
    svr.Get("/api/v1/results", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.list(queryOf(req)); });
    });
    svr.Get(R"(/api/v1/results/([^/]+))", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.get(req.matches[1].str()); });
    });
    svr.Delete(R"(/api/v1/results/([^/]+))", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] {
            return s.remove(req.matches[1].str(), req.get_header_value("Authorization"));
        });
    });
    svr.Get("/", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.leaderboard(); });
    });
    svr.Get(R"(/results/([^/]+))", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.resultPage(req.matches[1].str()); });
    });
    svr.Get("/healthz", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.health(); });
    });
    svr.Get("/metrics", [&](const Request& req, Response& res) {
        respond(req, res, s, log, [&] { return s.metrics(); });
    });
}

// Statuses httplib sets itself (no route, an unreadable request, a body over
// the limit) get the same kind of body as the service's own refusals.
void addErrorBodies(httplib::Server& svr) {
    using Handler = httplib::Server::HandlerWithResponse;
    svr.set_error_handler(Handler([](const httplib::Request& req, httplib::Response& res) {
        if (!res.body.empty()) return httplib::Server::HandlerResponse::Unhandled;
        switch (res.status) {
            case 404:
                setRefusal(req, res, Reason::notFound, "no such path");
                break;
            case 413:
                setRefusal(req, res, Reason::bodyTooLarge, "the body is too large");
                break;
            default: {
                int status = res.status;  // 400, 414, ...: kept, with a body like ours
                setRefusal(req, res, status >= 500 ? Reason::internalError : Reason::badRequest,
                           "the request was refused");
                res.status = status;
            }
        }
        return httplib::Server::HandlerResponse::Handled;
    }));
}

void addRequestLog(httplib::Server& svr, ServiceMetrics& counters, const LogSink& log) {
    svr.set_pre_routing_handler([](const httplib::Request&, httplib::Response&) {
        requestStart = Clock::now();
        return httplib::Server::HandlerResponse::Unhandled;
    });
    svr.set_logger([&log, &counters](const httplib::Request& req, const httplib::Response& res) {
        double ms =
            requestStart
                ? std::chrono::duration<double, std::milli>(Clock::now() - *requestStart).count()
                : 0.0;
        requestStart.reset();
        counters.requestFinished(req.method, req.path, res.status, ms / 1000);
        char elapsed[32];
        std::snprintf(elapsed, sizeof elapsed, "%.1f", ms);
        log(req.method + " " + req.path + " " + std::to_string(res.status) + " " + elapsed + "ms");
    });
}

std::unique_ptr<httplib::Server> makeServer(const ServerOptions& o) {
    if (o.tlsCert.empty() != o.tlsKey.empty()) {
        throw std::runtime_error("--tls-cert and --tls-key go together");
    }
    if (o.tlsCert.empty()) return std::make_unique<httplib::Server>();
    auto tls = std::make_unique<httplib::SSLServer>(o.tlsCert.c_str(), o.tlsKey.c_str());
    if (!tls->is_valid()) {
        throw std::runtime_error("cannot use the TLS certificate " + o.tlsCert + " and key " +
                                 o.tlsKey + " (unreadable, not PEM, or not a pair)");
    }
    return tls;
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

}  // namespace

void serve(Service& service, const ServerOptions& options, const LogSink& log) {
    SignalBlock block;
    std::unique_ptr<httplib::Server> svr = makeServer(options);
    const int threads = options.threads < 1 ? 1 : options.threads;
    svr->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    svr->set_payload_max_length(options.maxBody);
    svr->set_keep_alive_timeout(kKeepAliveSeconds);
    // A reply is written in pieces (headers, then body); with Nagle's algorithm
    // the body waits for the client's delayed ACK, some 40 ms.
    svr->set_tcp_nodelay(true);
    // httplib's default also sets SO_REUSEPORT, which would let a second service
    // on the same port share it silently; only a quick restart is wanted.
    int listener = -1;
    svr->set_socket_options([&listener](int sock) {
        int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        listener = sock;
    });
    addRoutes(*svr, service, options, log);
    addErrorBodies(*svr);
    addRequestLog(*svr, service.counters(), log);

    int port = options.port;
    if (port == 0) {
        port = svr->bind_to_any_port(options.host);
    } else if (!svr->bind_to_port(options.host, port)) {
        port = -1;
    }
    if (port < 0) {
        throw std::runtime_error("cannot listen on " + options.host + ":" +
                                 std::to_string(options.port) +
                                 " (in use, or not an address here)");
    }
    std::string scheme = options.tlsCert.empty() ? "http" : "https";
    std::string host =
        options.host.find(':') == std::string::npos ? options.host : "[" + options.host + "]";
    log("listening on " + scheme + "://" + host + ":" + std::to_string(port));

    std::atomic<bool> done = false;
    std::thread waiter([&] {
        for (bool stopping = false; !done;) {
            int sig = 0;
            sigwait(&block.set(), &sig);
            if (done || stopping) continue;  // a second signal changes nothing
            stopping = true;
            log("stopping: finishing the requests in flight");
            // Not Server::stop(): that also drops the connections accepted but
            // not yet read. Shutting the listening socket ends the accept loop
            // alone; the workers then serve every accepted connection.
            ::shutdown(listener, SHUT_RDWR);
        }
    });
    svr->listen_after_bind();
    done = true;
    pthread_kill(waiter.native_handle(), SIGTERM);  // wakes the waiter if no signal came
    waiter.join();
    log("stopped");
}

}  // namespace quintora::service
