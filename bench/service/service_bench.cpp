// quintora serve against two bare servers (cpp-httplib, the same JSON parse,
// an HMAC per line, one commit per submission: SQLite WAL with
// synchronous=FULL, or PostgreSQL with fsync on): one that commits the same
// rows as the service (the challenge redeemed, the result, its sealed lines,
// medians and tags: the same durable work), and one that commits only the
// body, to one table (the floor of the stack). 16 and 64 clients sharing
// 3,008 submissions of an 18-line result per round, rounds rotating which
// goes first: throughput and p50/p99 latency, the service's ratios to each,
// the machine's load, and a check that every acknowledged result is stored
// exactly once. Then the leaderboard's p99 at 100,000 results, cached and
// under 50 submissions a second, /healthz and a submission beside 1,000
// trickling and 1,000 idle connections, and the challenge table's size under
// 1,000 challenges a second.
//
//   service-bench [--rounds N] [--sqlite|--postgresql] [--comparisons-only]
//                                     the whole run (default 5 rounds), or a part
//   service-bench --baseline-server rows|body --threads N --db DB --listen HOST:PORT
//                                     a bare server, started by the comparison

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <latch>
#include <limits>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "seal/crypto.h"
#include "service/protocol.h"
#include "service/service.h"
#include "testing/scratch.h"
#include "testing/service/documents.h"
#include "testing/service/processes.h"
#include "testing/store/postgres_cluster.h"
#include "testing/support.h"

namespace quintora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kClients = 16;         // of the page and slow-client figures
constexpr int kSubmissions = 3'008;  // timed per round, shared among the clients
constexpr int kThreads = 16;         // the service's workers and database connections

// ---- the bare servers ----

// What a bare server commits of a submission: the same rows as the service,
// or only its body.
enum class Work { rows, body };

// The durable work of a submission and nothing else: cpp-httplib with
// TCP_NODELAY, the same JSON parse, one HMAC per line, and one commit per
// submission (SQLite in WAL mode with synchronous=FULL, or PostgreSQL with
// fsync on) of either the rows the service writes, through the store, its
// document made ready before the commit as the service makes it, or the body
// alone to a table of its own. One thread per client: cpp-httplib gives a
// keep-alive connection a thread of its own, and with fewer the clients over
// them would wait for a connection's end instead of measuring the commit.
int baselineServer(Work work, const std::string& db, const std::string& listen, int threads) {
    std::mutex idle;
    std::vector<std::unique_ptr<store::Store>> stores;
    stores.push_back(std::make_unique<store::Store>(store::openDatabase(db)));
    const bool oneWriter = stores[0]->connection().dialect() == "sqlite";
    if (work == Work::body) {
        stores[0]->connection().execute(
            oneWriter ? "CREATE TABLE bare (id INTEGER PRIMARY KEY, body TEXT NOT NULL)"
                      : "CREATE TABLE bare (id BIGSERIAL PRIMARY KEY, body TEXT NOT NULL)");
    }
    // Every connection open before the first request, as a pool warmed up:
    // the clients' first replies, before the clock starts, come one at a time.
    while (static_cast<int>(stores.size()) < threads) {
        stores.push_back(std::make_unique<store::Store>(store::openDatabase(db)));
    }
    std::mutex writer;
    auto lease = [&] {
        std::lock_guard lock(idle);
        if (stores.empty()) return std::make_unique<store::Store>(store::openDatabase(db));
        auto c = std::move(stores.back());
        stores.pop_back();
        return c;
    };
    auto give = [&](std::unique_ptr<store::Store> s) {
        std::lock_guard lock(idle);
        stores.push_back(std::move(s));
    };
    // One transaction, the gate held for it on SQLite, which takes one writer.
    auto commit = [&](auto&& f) {
        std::unique_ptr<store::Store> s = lease();
        std::unique_lock gate(writer, std::defer_lock);
        if (oneWriter) gate.lock();
        auto out = f(*s);
        if (gate.owns_lock()) gate.unlock();
        give(std::move(s));
        return out;
    };
    httplib::Server svr;
    svr.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // cpp-httplib closes a keep-alive connection after 5 requests by default:
    // each client would connect again every fifth submission.
    svr.set_keep_alive_max_count(1'000'000);
    // And it closes a keep-alive connection idle for 5 s, as a client waiting
    // at the start line for the others may be: the service waits 30 s
    // (--idle-seconds), and so does the baseline.
    svr.set_keep_alive_timeout(30);
    svr.set_payload_max_length(1024 * 1024);
    svr.set_tcp_nodelay(true);
    svr.Post("/api/v1/challenges", [&](const httplib::Request&, httplib::Response& res) {
        store::Challenge c{service::newChallengeId(), service::newNonce(), 0,
                           std::numeric_limits<std::int32_t>::max(), 6};
        commit([&](store::Store& s) {
            s.addChallenge(c);
            return 0;
        });
        res.status = 201;
        res.set_content(service::challengeJson(c).dump(), "application/json");
    });
    svr.Post("/api/v1/results", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            service::Submission s = service::parseSubmission(req.body);
            std::string macs;
            for (const result::Measurement& m : s.document.measurements) {
                for (const result::Run& r : m.runs) macs += seal::hmacSha256(r.checksum, r.line);
            }
            std::int64_t id = 0;
            if (work == Work::rows) {
                const store::Redemption r{s.challengeId, 1, store::prepare(s.document)};
                id = commit([&](store::Store& st) { return st.redeemAndSave(std::span(&r, 1)); })
                         .at(0)
                         .id;
            } else {
                id = commit([&](store::Store& st) {
                    store::Transaction t(st.connection());
                    auto rows = st.connection().query(
                        "INSERT INTO bare (body) VALUES ($1) RETURNING id", {req.body});
                    t.commit();
                    return std::get<std::int64_t>(rows.at(0).at(0));
                });
            }
            res.status = id > 0 ? 201 : 409;
            res.set_content(json{{"id", id}, {"macs", macs.size()}}.dump(), "application/json");
        } catch (const std::exception& e) {
            res.status = 400;
            res.set_content(e.what(), "text/plain");
        }
    });
    std::string host = listen.substr(0, listen.rfind(':'));
    int port = svr.bind_to_any_port(host);
    std::cerr << "listening on http://" << host << ":" << port << std::endl;
    std::thread([&] {
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGTERM);
        int sig = 0;
        sigwait(&set, &sig);
        svr.stop();
    }).detach();
    svr.listen_after_bind();
    return 0;
}

// ---- the comparison ----

struct Figures {
    double throughput = 0;                 // acknowledged submissions per second
    double p50 = 0, p99 = 0, slowest = 0;  // milliseconds
};

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[static_cast<std::size_t>(p * (v.size() - 1) + 0.5)];
}

// A full run's document: six measurements of three runs each, 18 sealed lines.
result::Document fullRun(const store::Challenge& c) {
    std::map<std::string, std::vector<std::uint64_t>> scores;
    for (const char* m : {"cpu.float", "cpu.int", "cpu.md5", "cpu.argon2", "mem", "gpu"}) {
        scores[m] = {1000, 1010, 990};
    }
    result::Document doc = service::testdoc::document(c, scores, testkit::buildKeys());
    doc.machine["os"] = "Debian GNU/Linux 12";
    doc.machine["memory_bytes"] = 68'719'476'736;
    return doc;
}

std::vector<std::string> bodies(const std::string& url, int count) {
    std::vector<std::string> out;
    httplib::Client client(url);
    for (int i = 0; i < count; ++i) {
        auto r = client.Post("/api/v1/challenges");
        if (!r || r->status != 201) {
            throw std::runtime_error("no challenge from " + url + ": " +
                                     (r ? r->body : httplib::to_string(r.error())));
        }
        const store::Challenge c = service::challengeFromJson(json::parse(r->body));
        out.push_back(service::submissionText(c.id, fullRun(c)));
    }
    return out;
}

constexpr std::time_t kReplySeconds = 120;

// The end of a server's log, to say why its clients failed.
std::string logTail(const service::testsupport::ServeProcess& server) {
    std::string log = server.output();
    constexpr std::size_t kTail = 600;
    return log.size() > kTail ? "..." + log.substr(log.size() - kTail) : log;
}

// Sends every body once, `clients` at a time; the ids of the acknowledged
// ones. A failure names the server, what its clients got and its log's end.
Figures load(const std::string& name, const service::testsupport::ServeProcess& server, int clients,
             const std::vector<std::string>& work, std::vector<std::int64_t>& acknowledged) {
    const std::string& url = server.url();
    std::vector<double> latencies;
    std::mutex m;
    int failed = 0;
    std::string firstFailure;
    auto post = [&](httplib::Client& client, const std::string& body, bool timed) {
        auto start = Clock::now();
        auto r = client.Post("/api/v1/results", body, "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        std::lock_guard lock(m);
        if (!r || r->status != 201) {
            if (failed++ == 0) {
                firstFailure = (r ? r->body : httplib::to_string(r.error())) +
                               (timed ? "" : " (a client's first request)") + " after " +
                               std::to_string(ms) + " ms";
            }
            return;
        }
        acknowledged.push_back(json::parse(r->body)["id"].get<std::int64_t>());
        if (timed) latencies.push_back(ms);
    };
    std::vector<std::thread> threads;
    // Every client has its connection and one reply before the clock starts.
    std::latch warm(clients + 1);
    std::mutex connecting;
    const Clock::time_point started = Clock::now();
    const int each = kSubmissions / clients;
    for (int k = 0; k < clients; ++k) {
        threads.emplace_back([&, k] {
            httplib::Client client(url);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            // cpp-httplib gives up on a reply after 5 s ("Read"): with 64
            // clients a reply of the baseline, whose writers wait for an
            // unfair mutex, took longer. A slow reply is a latency to count.
            client.set_read_timeout(kReplySeconds);
            {
                // One connection at a time: cpp-httplib listens with a backlog
                // of 5, and of 16 or 64 clients connecting at once on a loaded
                // machine some had their handshake retried a second later and
                // then no reply ("Read", the baseline's failures).
                std::lock_guard one(connecting);
                post(client, work[k], false);
            }
            warm.arrive_and_wait();
            for (int i = 0; i < each; ++i) post(client, work[clients + k * each + i], true);
        });
    }
    warm.arrive_and_wait();
    const Clock::time_point begin = Clock::now();
    const double warming = std::chrono::duration<double>(begin - started).count();
    for (auto& t : threads) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failed > 0) {
        throw std::runtime_error(name + " at " + url + ": " + std::to_string(failed) +
                                 " submissions failed, the first with: " + firstFailure +
                                 "; the clients' first replies took " + std::to_string(warming) +
                                 " s; its log ends: " + logTail(server));
    }
    return {latencies.size() / seconds, percentile(latencies, 0.5), percentile(latencies, 0.99),
            percentile(latencies, 1)};
}

// The servers of a comparison, in the order of its printout.
enum class Server { body, rows, service };
constexpr Server kServers[] = {Server::body, Server::rows, Server::service};

const char* nameOf(Server s) {
    switch (s) {
        case Server::body:
            return "bare body";
        case Server::rows:
            return "bare rows";
        case Server::service:
            return "service";
    }
    return "";
}

// Every acknowledged result is in the database once, and nothing else is.
void checkStoredOnce(const std::string& db, const std::vector<std::int64_t>& acknowledged,
                     Server server) {
    const bool results = server != Server::body;
    auto c = store::openDatabase(db);
    std::set<std::int64_t> stored;
    for (const store::Row& r :
         c->query(results ? "SELECT id FROM results" : "SELECT id FROM bare")) {
        stored.insert(std::get<std::int64_t>(r[0]));
    }
    std::set<std::int64_t> acked(acknowledged.begin(), acknowledged.end());
    if (acked.size() != acknowledged.size() || stored != acked) {
        throw std::runtime_error("stored results differ from the acknowledged ones");
    }
    if (results) {
        auto rows = c->query("SELECT count(DISTINCT challenge_id) FROM results");
        if (std::get<std::int64_t>(rows[0][0]) != static_cast<std::int64_t>(stored.size())) {
            throw std::runtime_error("a challenge was redeemed twice");
        }
    }
}

std::unique_ptr<service::testsupport::ServeProcess> start(Server which, int clients,
                                                          const std::string& db,
                                                          const testkit::ScratchDir& dir) {
    if (which == Server::service) {
        return std::make_unique<service::testsupport::ServeProcess>(
            std::vector<std::string>{"--db", db, "--keys", QUINTORA_TEST_KEYS, "--threads",
                                     std::to_string(kThreads), "--challenge-rate", "0"},
            dir.path());
    }
    return std::make_unique<service::testsupport::ServeProcess>(
        QUINTORA_BENCH_SELF,
        std::vector<std::string>{"--baseline-server", which == Server::rows ? "rows" : "body",
                                 "--threads", std::to_string(clients), "--db", db},
        dir.path());
}

Figures measure(Server which, int clients, const std::string& db, const testkit::ScratchDir& dir) {
    const std::string name = std::string("the ") + nameOf(which);
    std::unique_ptr<service::testsupport::ServeProcess> server;
    try {
        server = start(which, clients, db, dir);
    } catch (const std::exception& e) {
        throw std::runtime_error(name + " on " + db + ": " + e.what());
    }
    std::vector<std::string> work =
        bodies(server->url(), clients + kSubmissions / clients * clients);
    std::vector<std::int64_t> acknowledged;
    Figures f = load(name, *server, clients, work, acknowledged);
    if (server->terminate() != 0) {
        throw std::runtime_error(name + " did not stop cleanly: " + logTail(*server));
    }
    checkStoredOnce(db, acknowledged, which);
    return f;
}

// The machine's load, to read the ratios by: /proc/loadavg's first three fields.
std::string loadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five, fifteen;
    in >> one >> five >> fifteen;
    // If the file cannot be read the three strings stay empty, and the report goes on without the
    // figures.
    return one + " " + five + " " + fifteen;
}

// For an even count this is the upper of the two middle values, not their mean: of four sorted
// values, index 0.5 * 3 + 0.5 = 2, the third.
double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

void compare(const std::string& backend, int rounds, int clients, const testkit::ScratchDir& dir,
             testkit::PostgresCluster* cluster) {
    std::map<Server, std::vector<Figures>> runs;
    int serial = 0;
    for (int r = 0; r < rounds; ++r) {
        // Each goes first in turn, so that drift favours none.
        for (int k = 0; k < 3; ++k) {
            const Server which = kServers[(r + k) % 3];
            std::string file = "round-" + std::to_string(clients) + "-" + std::to_string(++serial);
            std::string db = cluster ? cluster->newDatabase() : "sqlite:" + dir / file;
            ::sync();  // each starts with nothing of the one before still to be written back
            runs[which].push_back(measure(which, clients, db, dir));
        }
    }
    auto pick = [](const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : v) values.push_back(f.*field);
        return median(values);
    };
    std::map<Server, Figures> at;
    const std::string label = backend + " x" + std::to_string(clients);
    for (Server which : kServers) {
        const std::vector<Figures>& v = runs[which];
        const Figures f{pick(v, &Figures::throughput), pick(v, &Figures::p50),
                        pick(v, &Figures::p99), pick(v, &Figures::slowest)};
        at[which] = f;
        std::printf("%-14s %-9s %8.0f/s  p50 %6.2f ms  p99 %7.2f ms  slowest %7.1f ms\n",
                    label.c_str(), nameOf(which), f.throughput, f.p50, f.p99, f.slowest);
    }
    const Figures& s = at[Server::service];
    for (Server base : {Server::rows, Server::body}) {
        const Figures& b = at[base];
        std::printf(
            "%-14s to the %s: throughput ratio %.2f (aim >= 1.0), p99 ratio %.2f (aim <= 1.5)\n",
            label.c_str(), nameOf(base), s.throughput / b.throughput, s.p99 / b.p99);
    }
    std::printf("%-14s load %s\n\n", label.c_str(), loadAverage().c_str());
}

// ---- the leaderboard at 100,000 results ----

constexpr int kBoardResults = 100'000;
// 100,000 results over 500 models make 200 results for each model.
constexpr int kBoardModels = 500;
constexpr int kBoardRequests = 100;  // per client

// Latencies in milliseconds of GETs of `path` from each of kClients clients,
// each asking while more(i) holds for its i-th request.
template <class More>
std::vector<double> getsWhile(const std::string& url, const std::string& path, More more) {
    std::vector<double> all;
    std::mutex m;
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&] {
            httplib::Client c(url);
            c.set_keep_alive(true);
            c.set_tcp_nodelay(true);
            for (int i = 0; more(i); ++i) {
                auto start = Clock::now();
                auto r = c.Get(path);
                double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
                if (!r || r->status != 200) throw std::runtime_error("GET " + path + " failed");
                std::lock_guard lock(m);
                all.push_back(ms);
            }
        });
    }
    for (auto& t : clients) t.join();
    return all;
}

std::vector<double> gets(const std::string& url, const std::string& path, int perClient) {
    return getsWhile(url, path, [perClient](int i) { return i < perClient; });
}

void fillBoard(const std::string& path) {
    store::Store s(store::openSqlite(path));
    s.connection().execute("PRAGMA synchronous = OFF");  // the fill is not what is measured
    result::Document base = service::testdoc::document(
        service::testdoc::challenge(), {{"cpu.int", {1000, 1010, 990}}, {"mem", {5000}}},
        testkit::buildKeys());
    std::vector<result::Document> docs;
    for (int i = 0; i < kBoardResults; ++i) {
        result::Document d = base;
        d.machine["cpu_model"] = "Model " + std::to_string(i % kBoardModels);
        d.measurements[0].metrics[0].summary->median = 1000 + (i * 7919) % 10'000;
        // The store keeps each sealed line once; the board reads none of them.
        for (result::Measurement& m : d.measurements) {
            for (result::Run& r : m.runs) r.line.append("#").append(std::to_string(i));
        }
        docs.push_back(std::move(d));
        if (docs.size() == 1000) {
            s.save(docs);
            docs.clear();
        }
    }
}

// Submissions at `perSecond`, each at its due time, until `work` is used up;
// how many were acknowledged.
int paced(const std::string& url, const std::vector<std::string>& work, double perSecond) {
    httplib::Client c(url);
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    const Clock::time_point start = Clock::now();
    int acknowledged = 0;
    for (std::size_t i = 0; i < work.size(); ++i) {
        std::this_thread::sleep_until(start + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(i / perSecond)));
        auto r = c.Post("/api/v1/results", work[i], "application/json");
        acknowledged += r && r->status == 201;
    }
    return acknowledged;
}

// Latencies in milliseconds of GETs of `path` from kClients clients until `stop`.
std::vector<double> getsUntil(const std::string& url, const std::string& path,
                              const std::atomic<bool>& stop) {
    return getsWhile(url, path, [&stop](int) { return !stop; });
}

constexpr double kBoardWritesPerSecond = 50;
constexpr int kBoardWrites = 500;  // ten seconds of them

void leaderboardAt100k(const testkit::ScratchDir& dir) {
    const std::string path = dir / "board.db";
    fillBoard(path);
    service::testsupport::ServeProcess svc(
        {"--db", "sqlite:" + path, "--keys", QUINTORA_TEST_KEYS, "--challenge-rate", "0"},
        dir.path());
    auto start = Clock::now();
    if (!httplib::Client(svc.url()).Get("/")) throw std::runtime_error("no leaderboard");
    double cold = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::vector<double> warm = gets(svc.url(), "/", kBoardRequests);
    std::printf(
        "leaderboard, %d results of %d models: built in %.1f ms; %d clients x %d GET /: "
        "p50 %.2f ms, p99 %.2f ms (aim < 50 ms); load %s\n",
        kBoardResults, kBoardModels, cold, kClients, kBoardRequests, percentile(warm, 0.5),
        percentile(warm, 0.99), loadAverage().c_str());
    std::vector<std::string> work = bodies(svc.url(), kBoardWrites);
    std::atomic<bool> stop = false;
    int saved = 0;
    std::thread writer([&] {
        saved = paced(svc.url(), work, kBoardWritesPerSecond);
        stop = true;
    });
    std::vector<double> underWrites = getsUntil(svc.url(), "/", stop);
    writer.join();
    std::printf(
        "leaderboard under %.0f submissions/s (%d of %d saved): %zu GET / from %d clients: "
        "p50 %.2f ms, p99 %.2f ms (aim < 20 ms); load %s\n\n",
        kBoardWritesPerSecond, saved, kBoardWrites, underWrites.size(), kClients,
        percentile(underWrites, 0.5), percentile(underWrites, 0.99), loadAverage().c_str());
}

// ---- beside 1,000 trickling and 1,000 idle connections ----

constexpr int kSlowConnections = 1'000;

// Uses only the port from the URL and connects to the loopback address whatever the host says. A
// failed socket() gives -1, which makes connect fail too, so both end in the exception. The caller
// owns the descriptor and must close it.
int connectTo(const std::string& url) {
    int port = std::stoi(url.substr(url.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        throw std::runtime_error("cannot connect to " + url);
    }
    return fd;
}

void besideSlowClients(const testkit::ScratchDir& dir) {
    rlimit limit{};
    ::getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = limit.rlim_max;
    ::setrlimit(RLIMIT_NOFILE, &limit);
    service::testsupport::ServeProcess svc(
        {"--db", "sqlite:" + dir / "slow.db", "--keys", QUINTORA_TEST_KEYS, "--challenge-rate", "0",
         "--head-seconds", "600", "--max-connections-per-address",
         std::to_string(2 * kSlowConnections + 1)},
        dir.path());
    std::vector<std::string> work = bodies(svc.url(), 200);
    std::vector<int> trickling, idle;
    for (int i = 0; i < kSlowConnections; ++i) {
        trickling.push_back(connectTo(svc.url()));
        idle.push_back(connectTo(svc.url()));
    }
    std::atomic<bool> stop = false;
    std::thread trickle([&] {
        const std::string head = "GET /healthz HTTP/1.1\r\nX-Slow: ";
        for (std::size_t at = 0; !stop; ++at) {
            char byte = at < head.size() ? head[at] : 'x';
            for (int fd : trickling) ::send(fd, &byte, 1, MSG_NOSIGNAL);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    httplib::Client c(svc.url());
    c.set_keep_alive(true);
    c.set_tcp_nodelay(true);
    std::vector<double> health, submit;
    std::string failed;  // thrown once the trickle has stopped
    for (const std::string& body : work) {
        auto start = Clock::now();
        if (!c.Get("/healthz")) {
            failed = "no /healthz";
            break;
        }
        health.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        start = Clock::now();
        auto r = c.Post("/api/v1/results", body, "application/json");
        if (!r || r->status != 201) {
            failed = "a submission failed: " + (r ? r->body : httplib::to_string(r.error()));
            break;
        }
        submit.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    stop = true;
    trickle.join();
    if (!failed.empty()) {
        throw std::runtime_error("beside slow clients, " + failed + "; log: " + logTail(svc));
    }
    for (int fd : trickling) ::close(fd);
    for (int fd : idle) ::close(fd);
    std::printf(
        "beside %d trickling and %d idle connections: GET /healthz p99 %.2f ms, a "
        "submission p99 %.2f ms (aim < 100 ms); load %s\n\n",
        kSlowConnections, kSlowConnections, percentile(health, 0.99), percentile(submit, 0.99),
        loadAverage().c_str());
}

// ---- the challenge table under minting ----

// 1,000 challenges a second on the service's own clock, from addresses that
// each stay under the rate limit, against a table that holds what that rate
// left over the hour before: a challenge expires after kMintTtl seconds and is
// purged an hour after that. The clock is the service's, moved by the
// minting, since the purge runs at most once a minute; the service runs in
// this process to take it.
constexpr double kMintPerSecond = 1'000;
constexpr int kMintAddresses = 2'000;         // each 30 a minute, under the default 60
constexpr std::int64_t kMintTtl = 60;         // --challenge-ttl
constexpr std::int64_t kMintBacklog = 3'720;  // seconds: TTL, the purge's hour of grace, a minute
constexpr int kMintSeconds = 180;             // three purges
constexpr int kMintReportEvery = 15;          // seconds on the service's clock
constexpr int kMintThreads = 8;

// The challenges minted at kMintPerSecond over the backlog before `now`, in one statement.
void fillBacklog(store::Connection& c, std::int64_t now) {
    const auto total = static_cast<std::int64_t>(kMintPerSecond) * kMintBacklog;
    const std::string created = std::to_string(now - kMintBacklog) + " + n / " +
                                std::to_string(static_cast<std::int64_t>(kMintPerSecond));
    const std::string rows =
        c.dialect() == "sqlite"
            ? "WITH RECURSIVE s(n) AS (SELECT 0 UNION ALL SELECT n + 1 FROM s WHERE n + 1 < " +
                  std::to_string(total) + ") SELECT 'backlog-' || n, 'n', " + created + ", " +
                  created + " + " + std::to_string(kMintTtl) + ", 6 FROM s"
            : "SELECT 'backlog-' || n, 'n', " + created + ", " + created + " + " +
                  std::to_string(kMintTtl) + ", 6 FROM generate_series(0, " +
                  std::to_string(total - 1) + ") AS n";
    store::Transaction t(c);
    c.execute("INSERT INTO challenges (id, nonce, created_at, expires_at, max_runs) " + rows);
    t.commit();
}

void challengeTableUnderMinting(const std::string& backend, const std::string& db) {
    const double start = 2'000'000'000;  // any time; the clock is the minting's
    std::atomic<std::int64_t> minted = 0;
    service::Settings settings;
    settings.database = db;
    settings.challengeTtlSeconds = kMintTtl;
    settings.clock = [&] { return start + static_cast<double>(minted.load()) / kMintPerSecond; };
    service::Service svc(std::move(settings));
    auto reader = store::openDatabase(db);
    fillBacklog(*reader, static_cast<std::int64_t>(start));
    auto rows = [&] {
        return std::get<std::int64_t>(reader->query("SELECT COUNT(*) FROM challenges").at(0).at(0));
    };
    std::printf("%s challenge table at %.0f challenges/s from %d addresses (ttl %lld s):",
                backend.c_str(), kMintPerSecond, kMintAddresses, static_cast<long long>(kMintTtl));
    std::printf(" +0 s %lld rows", static_cast<long long>(rows()));
    const auto perReport = static_cast<std::int64_t>(kMintPerSecond) * kMintReportEvery;
    std::int64_t least = rows(), most = least;
    const Clock::time_point began = Clock::now();
    for (int at = kMintReportEvery; at <= kMintSeconds; at += kMintReportEvery) {
        std::vector<std::thread> threads;
        const std::int64_t until = minted + perReport;
        for (int k = 0; k < kMintThreads; ++k) {
            threads.emplace_back([&] {
                for (std::int64_t n; (n = minted.fetch_add(1)) < until;) {
                    const std::string client = "10.0." + std::to_string(n % kMintAddresses / 256) +
                                               "." + std::to_string(n % kMintAddresses % 256);
                    if (svc.createChallenge(client).status != 201) {
                        throw std::runtime_error("a challenge was refused to " + client);
                    }
                }
            });
        }
        for (auto& t : threads) t.join();
        minted = until;  // the threads' last tries overshot it
        const std::int64_t now = rows();
        least = std::min(least, now);
        most = std::max(most, now);
        std::printf(", +%d s %lld", at, static_cast<long long>(now));
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - began).count();
    std::printf(
        "\n%s challenge table: between %lld and %lld rows while %lld were minted (%.0f/s of real "
        "time); load %s\n\n",
        backend.c_str(), static_cast<long long>(least), static_cast<long long>(most),
        static_cast<long long>(minted.load()), static_cast<double>(minted.load()) / seconds,
        loadAverage().c_str());
}

constexpr int kClientCounts[] = {16, 64};

struct Parts {
    bool sqlite = true, postgres = true;
    bool others = true;  // beyond the comparisons: the leaderboard, slow clients, minting
};

int comparison(int rounds, Parts parts) {
    testkit::ScratchDir dir("service-bench");
    std::printf(
        "%d and %d clients sharing %d submissions of an 18-line result, median of %d rounds; every "
        "acknowledged result checked stored exactly once\n"
        "sqlite: a file in the build tree, WAL, synchronous=FULL; postgresql: a throwaway local "
        "cluster with fsync on\n\n",
        kClientCounts[0], kClientCounts[1], kSubmissions, rounds);
    // The comparisons first, before the phases that fill a disk's cache with
    // gigabytes still to be written back.
    if (parts.sqlite) {
        for (int clients : kClientCounts) compare("sqlite", rounds, clients, dir, nullptr);
    }
    std::unique_ptr<testkit::PostgresCluster> cluster;
    if (parts.postgres && testkit::postgresBinDir().empty()) {
        std::printf("postgresql: skipped, PostgreSQL's server binaries are not installed\n\n");
    } else if (parts.postgres) {
        // Durable as in production: each commit waits for the disk.
        cluster =
            std::make_unique<testkit::PostgresCluster>(testkit::PostgresCluster::Durability::fsync);
        for (int clients : kClientCounts) {
            compare("postgresql", rounds, clients, dir, cluster.get());
        }
    }
    if (!parts.others) return 0;
    if (parts.sqlite) {
        leaderboardAt100k(dir);
        besideSlowClients(dir);
        challengeTableUnderMinting("sqlite", "sqlite:" + dir / "minted.db");
    }
    if (cluster) challengeTableUnderMinting("postgresql", cluster->newDatabase());
    return 0;
}

}  // namespace
}  // namespace quintora::bench

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each figure as it is measured, also into a file
    try {
        if (!args.empty() && args[0] == "--baseline-server") {
            // --baseline-server rows|body --threads N --db DB --listen HOST:PORT
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            const auto work =
                args.at(1) == "rows" ? quintora::bench::Work::rows : quintora::bench::Work::body;
            return quintora::bench::baselineServer(work, args.at(5), args.at(7),
                                                   std::stoi(args.at(3)));
        }
        int rounds = 5;
        quintora::bench::Parts parts;
        for (std::size_t i = 0; i < args.size(); ++i) {
            if (args[i] == "--rounds" && i + 1 < args.size()) {
                rounds = std::stoi(args[++i]);
            } else if (args[i] == "--sqlite") {
                parts.postgres = false;
            } else if (args[i] == "--postgresql") {
                parts.sqlite = false;
            } else if (args[i] == "--comparisons-only") {
                parts.others = false;
            } else {
                throw std::invalid_argument("unknown option " + args[i]);
            }
        }
        return quintora::bench::comparison(rounds, parts);
    } catch (const std::exception& e) {
        std::cerr << "service-bench: " << e.what() << "\n";
        return 1;
    }
}
