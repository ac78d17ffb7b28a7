#include "service/router.h"

#include <boost/asio/ip/address.hpp>
#include <optional>

#include "result/text.h"
#include "service/pages.h"
#include "service/protocol.h"

namespace quintora::service {
namespace {

// Pages may use their own inline style and SVG, nothing else: should escaping
// ever miss, a browser still runs no script from a client's text.
constexpr const char* kPagePolicy =
    "default-src 'none'; style-src 'unsafe-inline'; img-src data:; base-uri 'none'; "
    "form-action 'none'; frame-ancestors 'none'";

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes in a single pass, so "%2541" becomes "%41" and not "A". A '%' without two hex digits
// after it stays as it is: "100%" and "%zz" come out unchanged.
std::string decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        int hi = 0, lo = 0;
        if (text[i] == '+') {
            out += ' ';
        } else if (text[i] == '%' && i + 2 < text.size() && (hi = hexDigit(text[i + 1])) >= 0 &&
                   (lo = hexDigit(text[i + 2])) >= 0) {
            // For "%2F" this is 2 * 16 + 15 = 47, the slash.
            out += static_cast<char>(hi * 16 + lo);
            // Skips the two digits; the loop's own step passes the '%'.
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

// A decoded parameter of the path or query. Every one may reach a query, and
// a database keeps neither a NUL nor bytes outside UTF-8 (PostgreSQL refuses
// them, or cuts the text at the NUL): such a request is refused here.
std::string parameter(std::string_view text) {
    std::string value = decoded(text);
    if (value.find('\0') != std::string::npos || !result::isUtf8(value)) {
        throw Refused(Reason::badRequest,
                      "a parameter holds a NUL or bytes outside UTF-8: '" + value + "'");
    }
    return value;
}

// The id in PREFIX ID, or nullopt when the path is not of that shape.
std::optional<std::string> tail(std::string_view path, std::string_view prefix) {
    if (!path.starts_with(prefix) || path.size() == prefix.size()) return std::nullopt;
    std::string_view rest = path.substr(prefix.size());
    if (rest.find('/') != std::string_view::npos) return std::nullopt;
    return parameter(rest);
}

Reply withPagePolicy(Reply r) {
    // Compares only the start because the type may carry a charset after it.
    if (r.contentType.starts_with("text/html")) {
        r.headers.emplace_back("Content-Security-Policy", kPagePolicy);
    }
    return r;
}

// What to run, and the name to log it under. The name has ID in place of the real id, so requests
// for different results share one route.
struct Call {
    std::string route;
    std::function<Reply()> run;
};

Call unmatched() {
    return {"unmatched", []() -> Reply { throw Refused(Reason::notFound, "no such path"); }};
}

// One of the extra routes, for a GET (or HEAD) of its path.
std::optional<Call> extraCall(const ServerOptions& o, std::string_view method,
                              std::string_view path) {
    auto extra = o.extraGets.find(path);
    if (method != "GET" || extra == o.extraGets.end()) return std::nullopt;
    return Call{extra->first, extra->second};
}

// The call for a request, or one that refuses it with 404. The extra routes
// are served on their own listener when they have one, and only there.
Call callFor(Service& s, const ServerOptions& o, const Request& req, std::string_view path,
             const Query& query) {
    const std::string_view m = req.method == "HEAD" ? "GET" : req.method;
    if (req.onExtraListener) return extraCall(o, m, path).value_or(unmatched());
    if (path == "/api/v1/challenges" && m == "POST") {
        return {"/api/v1/challenges", [&] { return s.createChallenge(req.client); }};
    }
    if (path == "/api/v1/results") {
        if (m == "POST") return {"/api/v1/results", [&] { return s.submit(req.body); }};
        if (m == "GET") return {"/api/v1/results", [&] { return s.list(query); }};
    }
    if (auto id = tail(path, "/api/v1/results/")) {
        if (m == "GET") return {"/api/v1/results/ID", [&s, id] { return s.get(*id); }};
        if (m == "DELETE") {
            return {"/api/v1/results/ID",
                    [&s, &req, id] { return s.remove(*id, req.header("Authorization")); }};
        }
    }
    if (m == "GET") {
        if (path == "/") return {"/", [&] { return s.leaderboard(req.header("If-None-Match")); }};
        if (path == "/healthz") return {"/healthz", [&] { return s.health(); }};
        if (auto id = tail(path, "/results/")) {
            return {"/results/ID", [&s, id] { return s.resultPage(*id); }};
        }
        if (auto extra = extraCall(o, m, path); extra && !o.extraListen) return *extra;
    }
    return unmatched();
}

}  // namespace

std::string clientAddress(const std::string& peer, std::string_view trustedProxy,
                          std::string_view forwardedFor) {
    if (trustedProxy.empty() || peer != trustedProxy) return peer;
    std::size_t comma = forwardedFor.rfind(',');
    std::string_view last =
        comma == std::string_view::npos ? forwardedFor : forwardedFor.substr(comma + 1);
    while (!last.empty() && (last.front() == ' ' || last.front() == '\t')) last.remove_prefix(1);
    while (!last.empty() && (last.back() == ' ' || last.back() == '\t')) last.remove_suffix(1);
    // Only an address: any other text would be a rate-limit bucket of its own.
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(last), ec);
    return ec ? peer : address.to_string();
}

Query parseQuery(std::string_view query) {
    Query q;
    while (!query.empty()) {
        std::size_t amp = query.find('&');
        std::string_view pair = query.substr(0, amp);
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
        if (pair.empty()) continue;
        std::size_t eq = pair.find('=');
        std::string name = parameter(pair.substr(0, eq));
        std::string value = eq == std::string_view::npos ? "" : parameter(pair.substr(eq + 1));
        q.emplace(std::move(name), std::move(value));  // the first value of each name
    }
    return q;
}

Reply refusalReply(std::string_view path, Reason reason, const std::string& message,
                   int retryAfterSeconds) {
    const int status = httpStatus(reason);
    Reply r = path.starts_with("/api/")
                  ? Reply{status, "application/json", refusalJson(reason, message).dump(), {}}
                  : Reply{status, "text/html; charset=utf-8", messagePage(status, message), {}};
    // HTTP requires a 401 to name the scheme the client should use.
    if (reason == Reason::unauthorized) r.headers.emplace_back("WWW-Authenticate", "Bearer");
    if (retryAfterSeconds > 0) {
        r.headers.emplace_back("Retry-After", std::to_string(retryAfterSeconds));
    }
    return withPagePolicy(std::move(r));
}

namespace {

// The reply to a request, or the refusal or fault it ends in. `out` gets the
// route as soon as it is known, for the log and the observer.
Reply answer(Service& service, const ServerOptions& options, const Request& req, Routed& out,
             const LogSink& log) {
    try {
        std::size_t question = req.target.find('?');
        Query query = question == std::string_view::npos
                          ? Query{}
                          : parseQuery(req.target.substr(question + 1));
        Call call = callFor(service, options, req, out.path, query);
        out.route = call.route;
        return withPagePolicy(call.run());
    } catch (const Refused& e) {
        return refusalReply(out.path, e.reason(), e.what(), e.retryAfterSeconds());
    } catch (const store::StoreError&) {
        // Logged where it happened, by the store pool's observer.
        return refusalReply(out.path, Reason::databaseUnavailable, "the database is unavailable");
    } catch (const std::exception& e) {
        log(std::string("internal error: ") + e.what());
        return refusalReply(out.path, Reason::internalError, "internal error");
    }
}

}  // namespace

Routed route(Service& service, const ServerOptions& options, const Request& req,
             const LogSink& log) {
    Routed out;
    out.route = "unmatched";
    out.path = std::string(req.target.substr(0, req.target.find('?')));
    try {
        out.reply = answer(service, options, req, out, log);
    } catch (...) {
        // A fault in the fault handling itself, or not an exception of ours:
        // the worker answers and lives on.
        static const Reply failed = refusalReply("/api/", Reason::internalError, "internal error");
        log("internal error: an exception that is no std::exception, or one while refusing");
        out.reply = failed;
    }
    return out;
}

}  // namespace quintora::service
