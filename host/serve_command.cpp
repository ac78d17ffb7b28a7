#include <signal.h>

#include <mutex>
#include <ostream>

#include "host/command.h"
#include "host/paths.h"
#include "seal/crypto.h"
#include "service/http_server.h"
#include "service/metrics.h"
#include "service/protocol.h"

namespace quintora::host {
namespace {

struct ServeOptions {
    std::string listen = "127.0.0.1:8080", db, adminTokenSha256, tlsCert, tlsKey;
    std::vector<std::string> keys;
    std::int64_t challengeTtl = 30 * 60;
    int maxRuns = 6, threads = 16;
    std::size_t maxBody = 1024 * 1024;
    service::ServerOptions server;  // the connection limits, straight from their options
    double challengeRate = 60;
};

// HOST:PORT, with an IPv6 host in brackets ([::1]:8080).
void parseListen(const std::string& text, service::ServerOptions& server) {
    std::size_t colon = text.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw UsageError("--listen: expected HOST:PORT, e.g. 127.0.0.1:8080");
    }
    std::string host = text.substr(0, colon);
    if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535) {
        throw UsageError("--listen: the port must be 0 to 65535, not '" + port + "'");
    }
    server.host = host;
    server.port = std::stoi(port);
}

// The 32 bytes of a SHA-256 given as 64 hex digits, either case.
std::string digestOf(std::string hex) {
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string digest;
    if (hex.size() != 64 || !seal::decodeHex(hex, digest)) {
        throw UsageError("--admin-token-sha256: expected the 64 hex digits of a SHA-256");
    }
    return digest;
}

void serveWith(const ServeOptions& o, Context& ctx) {
    service::ServerOptions server = o.server;
    parseListen(o.listen, server);
    server.maxBody = o.maxBody;
    server.tlsCert = o.tlsCert;
    server.tlsKey = o.tlsKey;
    server.threads = o.threads;

    service::Settings settings;
    settings.database = o.db;
    if (o.keys.empty()) settings.keys.push_back(readKeyFile(""));
    for (const std::string& file : o.keys) settings.keys.push_back(readKeyFile(file));
    settings.challengeTtlSeconds = o.challengeTtl;
    settings.maxRuns = o.maxRuns;
    if (!o.adminTokenSha256.empty()) settings.adminTokenSha256 = digestOf(o.adminTokenSha256);
    settings.connections = o.threads;
    settings.challengesPerMinute = o.challengeRate;

    std::mutex logMutex;
    service::LogSink log = [&](std::string_view line) {
        std::lock_guard lock(logMutex);
        ctx.err << line << "\n" << std::flush;
    };
    // A client that hangs up mid-reply must not end the service.
    ::signal(SIGPIPE, SIG_IGN);
    service::ServiceMetrics metrics(log);
    service::Service svc(std::move(settings), metrics);
    service::addMetricsRoute(server, svc, metrics);
    service::serve(svc, server, log);
}

// An option shown with its default, its kind of value and its bounds.
template <class T>
void boundedOption(CLI::App& cmd, const char* name, T& value, const char* help, const char* kind,
                   const CLI::Validator& bounds) {
    cmd.add_option(name, value, help)->capture_default_str()->type_name(kind)->check(bounds);
}

// How the service holds up against slow, idle and many clients.
void addConnectionOptions(CLI::App& cmd, ServeOptions& o) {
    service::ServerOptions& s = o.server;
    boundedOption(cmd, "--max-connections", s.maxConnections,
                  "open connections at most; more are answered 503", "N",
                  wholeNumberIn(1, 1'000'000));
    boundedOption(cmd, "--max-connections-per-address", s.maxConnectionsPerAddress,
                  "open connections at most from one address (IPv6: one /64), but for "
                  "--trusted-proxy; more are answered 503",
                  "N", wholeNumberIn(1, 1'000'000));
    boundedOption(cmd, "--body-budget", s.bodyBudget,
                  "bytes of request bodies held at once across all connections; a body past "
                  "it is answered 503",
                  "BYTES", wholeNumberIn(1024, 1LL << 40));
    boundedOption(cmd, "--head-seconds", s.headSeconds,
                  "seconds from a request's first byte to the end of its head", "SECONDS",
                  numberIn(0.1, 3600));
    boundedOption(cmd, "--body-min-rate", s.bodyBytesPerSecond,
                  "slowest body accepted, in bytes per second (after --head-seconds)", "BYTES",
                  numberIn(1, 1e12));
    boundedOption(cmd, "--idle-seconds", s.idleSeconds,
                  "seconds a keep-alive connection may wait for its next request", "SECONDS",
                  numberIn(0.1, 3600));
    boundedOption(cmd, "--drain-seconds", s.drainSeconds,
                  "after SIGTERM, seconds to finish the requests already read", "SECONDS",
                  numberIn(0, 3600));
    boundedOption(cmd, "--challenge-rate", o.challengeRate,
                  "challenges per minute per client address; 0: no limit", "N", numberIn(0, 1e9));
    cmd.add_option("--trusted-proxy", s.trustedProxy,
                   "a reverse proxy whose X-Forwarded-For names the client")
        ->type_name("ADDR");
}

}  // namespace

void addServeCommand(CLI::App& app, Context& ctx) {
    auto o = std::make_shared<ServeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "serve", "run the results service: hand out checksums, verify and keep submitted results");
    cmd->add_option("--listen", o->listen, "HOST:PORT to listen on; port 0 takes a free one")
        ->capture_default_str();
    cmd->add_option("--db", o->db, "sqlite:PATH or postgresql://USER@HOST:PORT/DB")->required();
    cmd->add_option("--keys", o->keys,
                    "key file (default: the installed or build key file); repeatable: a result "
                    "verifies under any one of them, the first names what is wrong")
        ->type_name("FILE")
        ->allow_extra_args(false);
    cmd->add_option("--challenge-ttl", o->challengeTtl, "seconds a challenge stays redeemable")
        ->capture_default_str()
        ->check(wholeNumberIn(1, 7 * 24 * 3600));
    cmd->add_option("--max-runs", o->maxRuns, "most runs per measurement a challenge allows")
        ->capture_default_str()
        ->check(wholeNumberIn(1, service::kMaxRunsLimit));
    cmd->add_option("--admin-token-sha256", o->adminTokenSha256,
                    "SHA-256 (hex) of the token that DELETE requests must carry; "
                    "without it DELETE is disabled");
    cmd->add_option("--max-body", o->maxBody, "largest request body in bytes")
        ->capture_default_str()
        ->check(wholeNumberIn(1024, 1 << 30));
    cmd->add_option("--tls-cert", o->tlsCert, "PEM certificate (chain): serve HTTPS")
        ->check(existingFile());
    cmd->add_option("--tls-key", o->tlsKey, "PEM private key of --tls-cert")->check(existingFile());
    cmd->add_option("--threads", o->threads, "requests handled at once (and database connections)")
        ->capture_default_str()
        ->check(wholeNumberIn(1, 256));
    addConnectionOptions(*cmd, *o);
    cmd->callback([o, &ctx] {
        if (o->tlsCert.empty() != o->tlsKey.empty()) {
            throw UsageError("--tls-cert and --tls-key go together");
        }
        serveWith(*o, ctx);
    });
}

}  // namespace quintora::host
