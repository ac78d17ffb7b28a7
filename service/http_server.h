#pragma once
// The service on HTTP (or HTTPS), event-driven: idle and slow connections cost
// memory, not workers. Each request must arrive within its deadlines, database
// work runs on a bounded pool of workers, replies go out in request order, and
// SIGTERM or SIGINT drains within a deadline.

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "service/service.h"

namespace quintora::service {

// Where a listener is: an address of this machine ("::1" without brackets)
// and a port, 0 for any free one.
struct ListenAddress {
    std::string host;
    int port = 0;
};

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;                       // 0: any free port
    std::size_t maxBody = 1024 * 1024;  // larger request bodies are refused (413)
    std::string tlsCert, tlsKey;        // both PEM files, or neither for plain HTTP
    int threads = 16;                   // requests handled at once (the worker pool)
    int maxConnections = 10'000;        // more are answered 503 and closed
    // From one address (an IPv6 /64), but for the trusted proxy; more are
    // answered 503 and closed, logged and counted.
    int maxConnectionsPerAddress = 256;
    // Bytes of request bodies held at once across all connections, each
    // counted at its Content-Length (a chunked one at maxBody) from its head
    // to its reply; a body past it is answered 503.
    std::size_t bodyBudget = 256 * 1024 * 1024;
    double headSeconds = 10;                // from a request's first byte to the end of its head
    double bodyBytesPerSecond = 16 * 1024;  // the slowest body accepted, after one head deadline
    double idleSeconds = 30;                // a keep-alive connection without a request is closed
    double drainSeconds = 10;               // after SIGTERM, for the requests already read
    // The address of a reverse proxy whose X-Forwarded-For names the client; "" for none.
    std::string trustedProxy;
    // GET routes served beside the service's own (e.g. /metrics), on the worker pool.
    std::map<std::string, std::function<Reply()>, std::less<>> extraGets;
    // A listener of their own for the extra routes, which serves nothing else
    // (/metrics for Prometheus, on an address no client reaches); the main one
    // then answers 404 for them. Unset: they are served beside the service's.
    std::optional<ListenAddress> extraListen;
};

// Receives whole lines (no line end), one call per line, from any thread.
using LogSink = std::function<void(std::string_view line)>;

// Binds, logs "serving PATH... on http(s)://HOST:PORT" for extraListen and
// then "listening on http(s)://HOST:PORT", and serves until SIGTERM or
// SIGINT. Then it stops accepting, closes idle connections, finishes the
// requests already read (and those still arriving) until the drain deadline,
// closes the rest and returns, leaving both signals blocked for the rest of the
// process. Every acknowledged result is committed before its reply is sent.
// Events go to service.observer(). Lines go to `log` from a thread of their
// own, escaped, and dropped (and counted) rather than waited for when `log`
// blocks. Throws std::runtime_error when it cannot bind or load the TLS files.
void serve(Service& service, const ServerOptions& options, const LogSink& log);

}  // namespace quintora::service
