// quintora serve against a bare server of the same stack (cpp-httplib, the same
// JSON parse, the same store and database, but no challenge and no
// verification), on SQLite and on a throwaway PostgreSQL cluster: 16 clients x
// 50 submissions each, throughput and p50/p99 latency, and a check that every
// acknowledged result is stored exactly once.
//
//   service-bench [--rounds N]        the comparison (default 3 rounds, alternating)
//   service-bench --baseline-server --db DB --listen HOST:PORT
//                                     the bare server, started by the comparison

#include <httplib.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <latch>
#include <mutex>
#include <set>
#include <thread>

#include "service/protocol.h"
#include "service/store_pool.h"
#include "testing/scratch.h"
#include "testing/service/documents.h"
#include "testing/service/processes.h"
#include "testing/store/postgres_cluster.h"
#include "testing/support.h"

namespace quintora::bench {
namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr int kClients = 16;
constexpr int kSubmissionsPerClient = 50;
constexpr int kWarmUp = kClients;  // one request per client before the clock starts
constexpr int kThreads = 16;       // workers and connections of both servers

// ---- the bare server ----

int baselineServer(const std::string& db, const std::string& listen) {
    service::StorePool pool(db, kThreads);
    httplib::Server svr;
    svr.new_task_queue = [] { return new httplib::ThreadPool(kThreads); };
    svr.set_payload_max_length(1024 * 1024);
    svr.set_tcp_nodelay(true);
    svr.Post("/api/v1/results", [&](const httplib::Request& req, httplib::Response& res) {
        try {
            service::Submission s = service::parseSubmission(req.body);
            std::int64_t id = pool.write([&](store::Store& st) { return st.save(s.document); });
            res.status = 201;
            res.set_content(json{{"id", id}}.dump(), "application/json");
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
    double throughput = 0;    // acknowledged submissions per second
    double p50 = 0, p99 = 0;  // milliseconds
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

std::vector<std::string> bodies(const std::string& url, bool challenges, int count) {
    std::vector<std::string> out;
    httplib::Client client(url);
    for (int i = 0; i < count; ++i) {
        store::Challenge c = service::testdoc::challenge();
        if (challenges) {
            auto r = client.Post("/api/v1/challenges");
            if (!r || r->status != 201) throw std::runtime_error("no challenge from " + url);
            c = service::challengeFromJson(json::parse(r->body));
        }
        out.push_back(service::submissionText(c.id, fullRun(c)));
    }
    return out;
}

// Sends every body once, kClients at a time; the ids of the acknowledged ones.
Figures load(const std::string& url, const std::vector<std::string>& work,
             std::vector<std::int64_t>& acknowledged) {
    std::vector<double> latencies;
    std::mutex m;
    std::atomic<int> failed = 0;
    auto post = [&](httplib::Client& client, const std::string& body, bool timed) {
        auto start = Clock::now();
        auto r = client.Post("/api/v1/results", body, "application/json");
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!r || r->status != 201) {
            ++failed;
            return;
        }
        std::lock_guard lock(m);
        acknowledged.push_back(json::parse(r->body)["id"].get<std::int64_t>());
        if (timed) latencies.push_back(ms);
    };
    std::vector<std::thread> clients;
    // Every client has its connection and one reply before the clock starts.
    std::latch warm(kClients + 1);
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&, k] {
            httplib::Client client(url);
            client.set_keep_alive(true);
            client.set_tcp_nodelay(true);
            post(client, work[k], false);
            warm.arrive_and_wait();
            for (int i = 0; i < kSubmissionsPerClient; ++i) {
                post(client, work[kWarmUp + k * kSubmissionsPerClient + i], true);
            }
        });
    }
    warm.arrive_and_wait();
    const Clock::time_point begin = Clock::now();
    for (auto& t : clients) t.join();
    double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    if (failed > 0) throw std::runtime_error(std::to_string(failed) + " submissions failed");
    return {latencies.size() / seconds, percentile(latencies, 0.5), percentile(latencies, 0.99)};
}

// Every acknowledged result is in the database once, and nothing else is.
void checkStoredOnce(const std::string& db, const std::vector<std::int64_t>& acknowledged,
                     bool challenges) {
    auto c = store::openDatabase(db);
    std::set<std::int64_t> stored;
    for (const store::Row& r : c->query("SELECT id FROM results")) {
        stored.insert(std::get<std::int64_t>(r[0]));
    }
    std::set<std::int64_t> acked(acknowledged.begin(), acknowledged.end());
    if (acked.size() != acknowledged.size() || stored != acked) {
        throw std::runtime_error("stored results differ from the acknowledged ones");
    }
    if (challenges) {
        auto rows = c->query("SELECT count(DISTINCT challenge_id) FROM results");
        if (std::get<std::int64_t>(rows[0][0]) != static_cast<std::int64_t>(stored.size())) {
            throw std::runtime_error("a challenge was redeemed twice");
        }
    }
}

Figures measure(bool isService, const std::string& db, const testkit::ScratchDir& dir) {
    std::unique_ptr<service::testsupport::ServeProcess> server;
    if (isService) {
        server = std::make_unique<service::testsupport::ServeProcess>(
            std::vector<std::string>{"--db", db, "--keys", QUINTORA_TEST_KEYS, "--threads",
                                     std::to_string(kThreads)},
            dir.path());
    } else {
        server = std::make_unique<service::testsupport::ServeProcess>(
            QUINTORA_BENCH_SELF, std::vector<std::string>{"--baseline-server", "--db", db},
            dir.path());
    }
    std::vector<std::string> work =
        bodies(server->url(), isService, kWarmUp + kClients * kSubmissionsPerClient);
    std::vector<std::int64_t> acknowledged;
    Figures f = load(server->url(), work, acknowledged);
    if (server->terminate() != 0) throw std::runtime_error("the server did not stop cleanly");
    checkStoredOnce(db, acknowledged, isService);
    return f;
}

double median(std::vector<double> v) {
    return percentile(std::move(v), 0.5);
}

void compare(const std::string& backend, int rounds, const testkit::ScratchDir& dir,
             testkit::PostgresCluster* cluster) {
    std::vector<Figures> base, svc;
    int serial = 0;
    for (int r = 0; r < rounds; ++r) {
        // Alternate which goes first, so that drift favours neither.
        for (bool isService : {r % 2 == 1, r % 2 == 0}) {
            std::string file = "round-" + std::to_string(++serial);
            std::string db = cluster ? cluster->newDatabase() : "sqlite:" + dir / file;
            (isService ? svc : base).push_back(measure(isService, db, dir));
        }
    }
    auto pick = [](const std::vector<Figures>& v, double Figures::*field) {
        std::vector<double> values;
        for (const Figures& f : v) values.push_back(f.*field);
        return median(values);
    };
    Figures b{pick(base, &Figures::throughput), pick(base, &Figures::p50),
              pick(base, &Figures::p99)};
    Figures s{pick(svc, &Figures::throughput), pick(svc, &Figures::p50), pick(svc, &Figures::p99)};
    std::printf("%-10s %-9s %10.0f/s  p50 %6.2f ms  p99 %6.2f ms\n", backend.c_str(), "baseline",
                b.throughput, b.p50, b.p99);
    std::printf("%-10s %-9s %10.0f/s  p50 %6.2f ms  p99 %6.2f ms\n", backend.c_str(), "service",
                s.throughput, s.p50, s.p99);
    std::printf("%-10s throughput ratio %.2f (aim >= 0.7), p99 ratio %.2f (aim <= 2)\n\n",
                backend.c_str(), s.throughput / b.throughput, s.p99 / b.p99);
}

int comparison(int rounds) {
    testkit::ScratchDir dir("service-bench");
    std::printf(
        "%d clients x %d submissions of an 18-line result, median of %d rounds; every "
        "acknowledged result checked stored exactly once\n"
        "sqlite: a file in the build tree, committed with fsync; postgresql: a throwaway local "
        "cluster without fsync\n\n",
        kClients, kSubmissionsPerClient, rounds);
    compare("sqlite", rounds, dir, nullptr);
    if (testkit::postgresBinDir().empty()) {
        std::printf("postgresql: skipped, PostgreSQL's server binaries are not installed\n");
        return 0;
    }
    // The test cluster runs without fsync: the figures are the service's, not the disk's.
    testkit::PostgresCluster cluster;
    compare("postgresql", rounds, dir, &cluster);
    return 0;
}

}  // namespace
}  // namespace quintora::bench

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (!args.empty() && args[0] == "--baseline-server") {
            // --baseline-server --db DB --listen HOST:PORT
            sigset_t set;
            sigemptyset(&set);
            sigaddset(&set, SIGTERM);
            pthread_sigmask(SIG_BLOCK, &set, nullptr);
            return quintora::bench::baselineServer(args.at(2), args.at(4));
        }
        int rounds = args.size() == 2 && args[0] == "--rounds" ? std::stoi(args[1]) : 3;
        return quintora::bench::comparison(rounds);
    } catch (const std::exception& e) {
        std::cerr << "service-bench: " << e.what() << "\n";
        return 1;
    }
}
