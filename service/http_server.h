#pragma once
// The service on HTTP (or HTTPS): routes, bounded bodies, one log line per
// request, and a graceful end on SIGTERM or SIGINT.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "service/service.h"

namespace quintora::service {

struct ServerOptions {
    std::string host = "127.0.0.1";
    int port = 0;                       // 0: any free port
    std::size_t maxBody = 1024 * 1024;  // larger request bodies are refused (413)
    std::string tlsCert, tlsKey;        // both PEM files, or neither for plain HTTP
    int threads = 16;                   // requests handled at once
};

// Receives whole lines (no line end), one call per line, from any thread.
using LogSink = std::function<void(std::string_view line)>;

// Binds, logs "listening on http(s)://HOST:PORT", and serves until SIGTERM or
// SIGINT. Then it stops accepting, finishes every request in flight (so every
// acknowledged result is committed) and returns, leaving both signals blocked
// for the rest of the process. Throws std::runtime_error when it cannot bind
// or load the TLS files.
void serve(Service& service, const ServerOptions& options, const LogSink& log);

}  // namespace quintora::service
