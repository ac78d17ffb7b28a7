/*
 * Defines the serve command and starts the HTTP service from its options. Parsing writes into one
 * shared ServeOptions; the command's callback then checks that the TLS files come as a pair and
 * calls serveWith. That function works on copies of the settings, turns the remaining text options
 * into addresses, keys and a digest, and builds the log sink, the metrics and the service in that
 * order before it enters service::serve. A malformed address or digest therefore throws UsageError
 * before any service object exists.
 */
#include <signal.h>

#include <mutex>
#include <ostream>

#include "host/command.h"
#include "host/options.h"
#include "host/paths.h"
#include "seal/crypto.h"
#include "service/http_server.h"
#include "service/metrics.h"
#include "service/protocol.h"

namespace quintora::host {
namespace {

// Where the option table writes. Addresses, the token digest and key file names stay as text until
// serveWith converts them, while the other options land directly in server and settings. An empty
// metricsListen or adminTokenSha256 means the option was not given.
struct ServeOptions {
    std::string listen = "127.0.0.1:8080", metricsListen, adminTokenSha256;
    std::vector<std::string> keys;
    // The server's and the service's own defaults, which the options change where given.
    service::ServerOptions server;
    service::Settings settings;
};

// HOST:PORT, with an IPv6 host in brackets ([::1]:8080), as `option` takes it.
service::ListenAddress parseListen(const std::string& option, const std::string& text) {
    // The last colon separates the port, since an IPv6 host has colons of its own: [::1]:8080
    // splits into [::1] and 8080.
    std::size_t colon = text.rfind(':');
    // Refuses text with no colon, with no host (:8080) and with no port (localhost:). The port is
    // thus known to be non-empty when stoi gets it below.
    if (colon == std::string::npos || colon == 0 || colon + 1 == text.size()) {
        throw UsageError(option + ": expected HOST:PORT, e.g. 127.0.0.1:8080");
    }
    std::string host = text.substr(0, colon);
    // The brackets only mark off the host in the option's text, so [::1] is passed on as ::1.
    if (host.starts_with("[") && host.ends_with("]")) host = host.substr(1, host.size() - 2);
    std::string port = text.substr(colon + 1);
    // The order of these tests matters: stoi runs only on one to five digits, at most 99999, so it
    // can neither throw nor overflow. A sign or a space already fails the digit test.
    if (port.find_first_not_of("0123456789") != std::string::npos || port.size() > 5 ||
        std::stoi(port) > 65535) {
        throw UsageError(option + ": the port must be 0 to 65535, not '" + port + "'");
    }
    return {host, std::stoi(port)};
}

// The 32 bytes of a SHA-256 given as 64 hex digits, either case.
std::string digestOf(std::string hex) {
    // Folding to upper case gives decodeHex one form for either spelling. The cast to unsigned
    // char is needed because toupper is undefined for negative char values.
    for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string digest;
    // The length is tested first, so decodeHex sees only text of 64 characters, which makes 32
    // bytes.
    if (hex.size() != 64 || !seal::decodeHex(hex, digest)) {
        throw UsageError("--admin-token-sha256: expected the 64 hex digits of a SHA-256");
    }
    return digest;
}

void serveWith(const ServeOptions& o, Context& ctx) {
    service::ServerOptions server = o.server;
    const service::ListenAddress main = parseListen("--listen", o.listen);
    server.host = main.host;
    server.port = main.port;
    // Without --metrics-listen, extraListen keeps the default it was copied with.
    if (!o.metricsListen.empty()) {
        server.extraListen = parseListen("--metrics-listen", o.metricsListen);
    }

    service::Settings settings = o.settings;
    // A key file is read even when the user names none. Named files are added in command-line
    // order, which has to be kept because the first one is used to say what is wrong with a
    // result.
    if (o.keys.empty()) settings.keys.push_back(readKeyFile(""));
    for (const std::string& file : o.keys) settings.keys.push_back(readKeyFile(file));
    if (!o.adminTokenSha256.empty()) settings.adminTokenSha256 = digestOf(o.adminTokenSha256);
    // Derived from --threads rather than set by an option of its own: --threads 8 also gives 8
    // database connections.
    settings.connections = server.threads;

    // The sink captures this mutex and ctx by reference. Declared before metrics and svc, the
    // mutex is destroyed after them, so both may log for as long as they live. The lock keeps
    // lines written through the sink from mixing when threads log at once.
    std::mutex logMutex;
    service::LogSink log = [&](std::string_view line) {
        std::lock_guard lock(logMutex);
        ctx.err << line << "\n" << std::flush;
    };
    // A client that hangs up mid-reply must not end the service.
    ::signal(SIGPIPE, SIG_IGN);
    service::ServiceMetrics metrics(log);
    // settings is moved from here and must not be read afterwards. metrics has to exist already,
    // and it outlives svc because it was declared first.
    service::Service svc(std::move(settings), metrics);
    // Has to come before serve, which takes the same server object.
    service::addMetricsRoute(server, svc, metrics);
    service::serve(svc, server, log);
}

// The service's options; how it holds up against slow, idle and many
// clients comes last.
OptionTable serveOptions(ServeOptions& o) {
    service::ServerOptions& s = o.server;
    service::Settings& t = o.settings;
    // Limits written as expressions: --challenge-ttl ends at 604800 seconds, which is 7 days, and
    // --max-body at 1 << 30 bytes, which is 1 GiB. --body-budget needs the LL suffix because
    // shifting a 32-bit int by 40 is undefined. Rows using numberIn take fractions, such as 0.1
    // seconds.
    return {
        {"--listen", "HOST:PORT", "HOST:PORT to listen on; port 0 takes a free one", &o.listen},
        {"--metrics-listen", "HOST:PORT",
         "HOST:PORT of a listener of its own for GET /metrics, which --listen then answers with "
         "404",
         &o.metricsListen},
        {.name = "--db",
         .kind = "DATABASE",
         .help = "sqlite:PATH or postgresql://USER@HOST:PORT/DB",
         .target = &t.database,
         .required = true},
        keysOption(&o.keys,
                   "; repeatable: a result verifies under any one of them, the first names what "
                   "is wrong"),
        {.name = "--challenge-ttl",
         .kind = "SECONDS",
         .help = "seconds a challenge stays redeemable",
         .target = &t.challengeTtlSeconds,
         .bounds = wholeNumberIn(1, 7 * 24 * 3600)},
        {.name = "--max-runs",
         .kind = "N",
         .help = "most runs per measurement a challenge allows",
         .target = &t.maxRuns,
         .bounds = wholeNumberIn(1, service::kMaxRunsLimit)},
        {"--admin-token-sha256", "HEX",
         "SHA-256 (hex) of the token that DELETE requests must carry; without it DELETE is "
         "disabled",
         &o.adminTokenSha256},
        {.name = "--max-body",
         .kind = "BYTES",
         .help = "largest request body in bytes",
         .target = &s.maxBody,
         .bounds = wholeNumberIn(1024, 1 << 30)},
        {.name = "--tls-cert",
         .kind = "FILE",
         .help = "PEM certificate (chain): serve HTTPS",
         .target = &s.tlsCert,
         .bounds = existingFile()},
        {.name = "--tls-key",
         .kind = "FILE",
         .help = "PEM private key of --tls-cert",
         .target = &s.tlsKey,
         .bounds = existingFile()},
        {.name = "--threads",
         .kind = "N",
         .help = "requests handled at once, and database connections",
         .target = &s.threads,
         .bounds = wholeNumberIn(1, 256)},
        {.name = "--max-connections",
         .kind = "N",
         .help = "open connections at most; more are answered 503",
         .target = &s.maxConnections,
         .bounds = wholeNumberIn(1, 1'000'000)},
        {.name = "--max-connections-per-address",
         .kind = "N",
         .help = "open connections at most from one address (IPv6: one /64), but for "
                 "--trusted-proxy; more are answered 503",
         .target = &s.maxConnectionsPerAddress,
         .bounds = wholeNumberIn(1, 1'000'000)},
        {.name = "--body-budget",
         .kind = "BYTES",
         .help = "bytes of request bodies held at once across all connections; a body past it is "
                 "answered 503",
         .target = &s.bodyBudget,
         .bounds = wholeNumberIn(1024, 1LL << 40)},
        {.name = "--head-seconds",
         .kind = "SECONDS",
         .help = "seconds from a request's first byte to the end of its head",
         .target = &s.headSeconds,
         .bounds = numberIn(0.1, 3600)},
        {.name = "--body-min-rate",
         .kind = "BYTES",
         .help = "slowest body accepted after --head-seconds, in bytes per second",
         .target = &s.bodyBytesPerSecond,
         .bounds = numberIn(1, 1e12)},
        {.name = "--idle-seconds",
         .kind = "SECONDS",
         .help = "seconds a keep-alive connection may wait for its next request",
         .target = &s.idleSeconds,
         .bounds = numberIn(0.1, 3600)},
        {.name = "--drain-seconds",
         .kind = "SECONDS",
         .help = "after SIGTERM, seconds to finish the requests already read",
         .target = &s.drainSeconds,
         .bounds = numberIn(0, 3600)},
        {.name = "--challenge-rate",
         .kind = "N",
         .help = "challenges per minute per client address; 0: no limit",
         .target = &t.challengesPerMinute,
         .bounds = numberIn(0, 1e9)},
        {"--trusted-proxy", "ADDR", "a reverse proxy whose X-Forwarded-For names the client",
         &s.trustedProxy},
    };
}

}  // namespace

void addServeCommand(CLI::App& app, Context& ctx) {
    // The callback runs after this function has returned, so it holds its own shared_ptr to keep
    // alive the fields the options write to. ctx is held by reference only and must outlive the
    // parsing.
    auto o = std::make_shared<ServeOptions>();
    CLI::App* cmd = app.add_subcommand(
        "serve", "run the results service: hand out checksums, verify and keep submitted results");
    addOptions(cmd, serveOptions(*o));
    cmd->callback([o, &ctx] {
        // True when exactly one of the two is given. Both together select HTTPS, and neither
        // leaves TLS off. This is checked here because it depends on two options, while the
        // table's bounds look at one value each.
        if (o->server.tlsCert.empty() != o->server.tlsKey.empty()) {
            throw UsageError("--tls-cert and --tls-key go together");
        }
        serveWith(*o, ctx);
    });
}

}  // namespace quintora::host
