#pragma once
// Which call of the service answers a request, apart from how the request
// arrived: the transport gives method, target, headers and body, and gets the
// reply with the route's name for the log and the observer.

#include <functional>
#include <string>
#include <string_view>

#include "service/http_server.h"
#include "service/protocol.h"
#include "service/service.h"

namespace quintora::service {

struct Request {
    std::string_view method;  // "GET", "POST", ...
    std::string_view target;  // path and query, as sent
    std::string_view body;
    std::string client;  // the client's address (a trusted proxy's X-Forwarded-For applied)
    std::function<std::string_view(std::string_view name)> header;  // "" when absent
    bool onExtraListener = false;  // came in on ServerOptions::extraListen
};

struct Routed {
    Reply reply;
    std::string route;  // "/api/v1/results/ID", "/", ...; "unmatched" for no route
    std::string path;   // the target's path, for the log
};

// Never throws: a refusal, a database fault (503) or any other fault (500,
// logged without details to the client) becomes its reply.
Routed route(Service& service, const ServerOptions& options, const Request& request,
             const LogSink& log);

// A refusal as the reply it becomes: JSON under /api/, a short page elsewhere.
Reply refusalReply(std::string_view path, Reason reason, const std::string& message,
                   int retryAfterSeconds = 0);

// The client's address: the rightmost X-Forwarded-For entry (the one the proxy
// appended) when the peer is the trusted proxy and the entry is an address,
// else the peer itself.
std::string clientAddress(const std::string& peer, std::string_view trustedProxy,
                          std::string_view forwardedFor);

// The percent-decoded parameters of a query ("a=1&b=x%20y"); '+' is a space.
// Throws Refused (bad_request) for a name or value with a NUL or bytes outside UTF-8.
Query parseQuery(std::string_view query);

}  // namespace quintora::service
