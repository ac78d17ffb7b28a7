// `quintora serve` against clients that are slow, idle, many, pipelined or
// half-closed, and against SIGTERM and kill -9 while they are at it: real
// processes on 127.0.0.1, raw sockets, bounded in count and in time.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>

#include "result/json.h"
#include "service/protocol.h"
#include "testing/scratch.h"
#include "testing/service/processes.h"
#include "testing/store/postgres_cluster.h"

namespace quintora::service {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::ServeProcess;
using Clock = std::chrono::steady_clock;

// A guard against a hang, not a measure of speed: anything that should happen
// at all happens long before it on the slowest machine.
constexpr auto kGuard = 60s;

// A TCP connection to the service, written and read by hand.
class Socket {
public:
    explicit Socket(const std::string& url, const std::string& from = "") {
        fd_ = testsupport::connectTo(url, from);
    }
    ~Socket() { ::close(fd_); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;

    // False once the service has closed (or reset) the connection.
    bool send(const std::string& data) {
        return ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(data.size());
    }
    void halfClose() { ::shutdown(fd_, SHUT_WR); }
    // Ends the connection with a reset, as a client that crashed would.
    void abort() {
        linger now{1, 0};
        ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
        ::close(fd_);
        fd_ = -1;
    }
    // Everything until the service closes, or until the guard.
    std::string readToEnd() {
        return readWhile([](const std::string&) { return true; });
    }
    // One reply with a Content-Length body, for a connection kept open.
    std::string readReply() {
        return readWhile([](const std::string& all) {
            std::size_t head = all.find("\r\n\r\n");
            if (head == std::string::npos) return true;
            std::size_t at = all.find("Content-Length: ");
            std::size_t length = at < head ? std::stoul(all.substr(at + 16)) : 0;
            return all.size() < head + 4 + length;
        });
    }
    // True when the service has closed its side (nothing more will come).
    bool closedByService() {
        char buf[4096];
        for (;;) {
            ssize_t n = ::recv(fd_, buf, sizeof buf, MSG_DONTWAIT);
            if (n == 0) return true;
            if (n < 0) return errno != EAGAIN && errno != EWOULDBLOCK;
        }
    }

private:
    // Reads while `more` says so of what came, until the service closes or the guard.
    template <class More>
    std::string readWhile(More more) {
        std::string all;
        char buf[4096];
        auto end = Clock::now() + kGuard;
        while (more(all) && Clock::now() < end) {
            pollfd p{fd_, POLLIN, 0};
            if (::poll(&p, 1, 100) <= 0) continue;
            ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
            if (n <= 0) break;
            all.append(buf, static_cast<std::size_t>(n));
        }
        return all;
    }

    int fd_ = -1;
};

// The status codes of the replies in `text`, in order.
std::vector<int> statuses(const std::string& text) {
    std::vector<int> out;
    for (std::size_t at = text.find("HTTP/1.1 "); at != std::string::npos;
         at = text.find("HTTP/1.1 ", at + 1)) {
        out.push_back(std::stoi(text.substr(at + 9, 3)));
    }
    return out;
}

std::string request(const std::string& method, const std::string& path,
                    const std::string& body = "", bool close = false) {
    std::string r = method + " " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (close) r += "Connection: close\r\n";
    if (method == "POST") r += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return r + "\r\n" + body;
}

int statusOf(const httplib::Result& r) {
    return r ? r->status : 0;
}

httplib::Client client(const std::string& url) {
    httplib::Client c(url);
    c.set_connection_timeout(kGuard);
    c.set_read_timeout(kGuard);
    return c;
}

// Connections that send one byte at a time, forever, each tick.
class Tricklers {
public:
    Tricklers(const std::string& url, int count, const std::string& prefix) : prefix_(prefix) {
        for (int i = 0; i < count; ++i) sockets_.push_back(std::make_unique<Socket>(url));
        thread_ = std::thread([this] {
            for (std::size_t at = 0; !stop_; ++at) {
                for (auto& s : sockets_) s->send(std::string(1, byteAt(at)));
                std::this_thread::sleep_for(50ms);
            }
        });
    }
    ~Tricklers() {
        stop_ = true;
        thread_.join();
    }
    // How many the service has closed.
    int closed() {
        int n = 0;
        for (auto& s : sockets_) n += s->closedByService() ? 1 : 0;
        return n;
    }
    int size() const { return static_cast<int>(sockets_.size()); }

private:
    // The prefix, then an endless header line.
    char byteAt(std::size_t at) const { return at < prefix_.size() ? prefix_[at] : 'x'; }
    std::string prefix_;
    std::vector<std::unique_ptr<Socket>> sockets_;
    std::atomic<bool> stop_ = false;
    std::thread thread_;
};

// Waits (bounded by the guard) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    auto end = Clock::now() + kGuard;
    while (Clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(20ms);
    }
    return done();
}

class Connections : public ::testing::Test {
protected:
    std::unique_ptr<ServeProcess> serve(std::vector<std::string> extra = {},
                                        const std::string& db = "") {
        if (db_.empty()) db_ = db.empty() ? testsupport::freshDatabase("sqlite", dir_) : db;
        std::vector<std::string> args = {"--db", db_, "--keys", QUINTORA_TEST_KEYS};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ServeProcess>(args, dir_.path());
    }
    std::string submissionBody(const std::string& url) {
        auto c = client(url);
        auto r = c.Post("/api/v1/challenges");
        EXPECT_EQ(statusOf(r), 201);
        store::Challenge ch = challengeFromJson(json::parse(r->body));
        return submissionText(ch.id, testsupport::gpuDocument(ch, 1));
    }
    testkit::ScratchDir dir_{"connections"};
    std::string db_;
};

// Slow heads, slow bodies and idle connections take no worker: a normal client
// beside them is answered, and the slow ones are cut off at their deadlines.
TEST_F(Connections, SlowAndIdleClientsDoNotHoldUpANormalOne) {
    auto svc = serve({"--threads", "2", "--head-seconds", "1", "--idle-seconds", "120"});
    const std::string body = submissionBody(svc->url());
    Tricklers heads(svc->url(), 40, "GET /healthz HTTP/1.1\r\nX-Slow: ");
    Tricklers bodies(svc->url(), 40,
                     "POST /api/v1/results HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<Socket>(svc->url()));

    auto c = client(svc->url());
    EXPECT_EQ(statusOf(c.Get("/healthz")), 200);
    auto saved = c.Post("/api/v1/results", body, "application/json");
    EXPECT_EQ(statusOf(saved), 201) << (saved ? saved->body : "");
    // The slow ones are closed at their deadlines; the idle ones stay open.
    EXPECT_TRUE(eventually([&] { return heads.closed() == heads.size(); })) << heads.closed();
    EXPECT_TRUE(eventually([&] { return bodies.closed() == bodies.size(); })) << bodies.closed();
    int idleClosed = 0;
    for (auto& s : idle) idleClosed += s->closedByService() ? 1 : 0;
    EXPECT_EQ(idleClosed, 0);
}

TEST_F(Connections, AnIdleKeepAliveConnectionIsClosedAfterItsTimeout) {
    auto svc = serve({"--idle-seconds", "0.5"});
    Socket s(svc->url());
    ASSERT_TRUE(s.send(request("GET", "/healthz")));
    // The reply, and then the end of the connection, without a request.
    std::string reply = s.readToEnd();
    EXPECT_EQ(statuses(reply), std::vector<int>{200}) << reply;
}

TEST_F(Connections, OverTheCapAClientIsToldSoAndOthersAreServed) {
    auto svc = serve({"--max-connections", "3", "--idle-seconds", "120"});
    std::vector<std::unique_ptr<Socket>> held;
    for (int i = 0; i < 3; ++i) {
        held.push_back(std::make_unique<Socket>(svc->url()));
        // A reply proves the service holds this connection, not just the kernel.
        ASSERT_TRUE(held.back()->send(request("GET", "/healthz")));
    }
    for (auto& s : held) EXPECT_EQ(statuses(s->readReply()), std::vector<int>{200});
    auto c = client(svc->url());
    auto refused = c.Get("/healthz");
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->status, 503);
    EXPECT_EQ(json::parse(refused->body).value("error", ""), "overloaded");
    held.pop_back();
    EXPECT_TRUE(eventually([&] { return statusOf(client(svc->url()).Get("/healthz")) == 200; }));
}

// One address (here 127.0.0.2) at its cap is refused, logged and counted;
// another address is served, and so is the trusted proxy, whatever it holds.
TEST_F(Connections, OneAddressCannotTakeEveryConnection) {
    struct Case {
        std::string proxy;
        bool refused;
    } cases[] = {{"", true}, {"127.0.0.2", false}};
    for (const Case& c : cases) {
        std::vector<std::string> args = {"--max-connections-per-address", "2", "--idle-seconds",
                                         "120"};
        if (!c.proxy.empty()) args.insert(args.end(), {"--trusted-proxy", c.proxy});
        auto svc = serve(args);
        std::vector<std::unique_ptr<Socket>> held;
        for (int i = 0; i < 3; ++i) {
            held.push_back(std::make_unique<Socket>(svc->url(), "127.0.0.2"));
            ASSERT_TRUE(held.back()->send(request("GET", "/healthz")));
            std::string reply = held.back()->readReply();
            EXPECT_EQ(statuses(reply), std::vector<int>{i < 2 || !c.refused ? 200 : 503})
                << c.proxy << " " << i << ": " << reply;
        }
        auto metrics = client(svc->url()).Get("/metrics");  // from 127.0.0.1
        ASSERT_EQ(statusOf(metrics), 200);
        const std::string counted =
            std::string("quintora_connections_refused_total{cap=\"per_address\"} ") +
            (c.refused ? "1" : "0");
        EXPECT_NE(metrics->body.find(counted), std::string::npos) << metrics->body;
        if (c.refused) {
            EXPECT_TRUE(eventually([&] {
                return svc->output().find(
                           "refused a connection from 127.0.0.2: over the "
                           "per_address connection cap") != std::string::npos;
            })) << svc->output();
        }
    }
}

// Bodies on their way in are held against one budget: a body that does not
// fit beside them is refused unread, and fits again once they are answered.
TEST_F(Connections, BodiesInFlightShareOneBudget) {
    auto svc = serve({"--body-budget", "3000", "--max-body", "2000"});
    auto head = [](std::size_t length) {
        return "POST /api/v1/results HTTP/1.1\r\nHost: x\r\nExpect: 100-continue\r\n"
               "Content-Length: " +
               std::to_string(length) + "\r\n\r\n";
    };
    Socket holding(svc->url());
    ASSERT_TRUE(holding.send(head(2000)));
    // The 100 Continue says that the service holds this body's share.
    std::string go = holding.readReply();
    ASSERT_EQ(statuses(go), std::vector<int>{100}) << go;
    Socket over(svc->url());
    ASSERT_TRUE(over.send(head(1001)));
    std::string refused = over.readToEnd();
    EXPECT_EQ(statuses(refused), std::vector<int>{503}) << refused;
    EXPECT_NE(refused.find("overloaded"), std::string::npos) << refused;
    EXPECT_NE(refused.find("Retry-After: 1"), std::string::npos) << refused;
    Socket fits(svc->url());
    ASSERT_TRUE(fits.send(head(1000)));
    EXPECT_EQ(statuses(fits.readReply()), std::vector<int>{100});

    ASSERT_TRUE(holding.send(std::string(2000, 'x')));
    EXPECT_EQ(statuses(holding.readReply()), std::vector<int>{400});  // not JSON; answered
    auto again = std::make_unique<Socket>(svc->url());
    ASSERT_TRUE(again->send(head(2000)));
    EXPECT_EQ(statuses(again->readReply()), std::vector<int>{100}) << "the budget was given back";
    // A client that leaves in the middle of its body, answered or not (a
    // reset gets no reply), gives its share back too.
    ASSERT_TRUE(again->send("{\"partial"));
    again->abort();
    EXPECT_TRUE(eventually([&] {
        Socket next(svc->url());
        return next.send(head(2000)) && statuses(next.readReply()) == std::vector<int>{100};
    }));
}

TEST_F(Connections, PipelinedRequestsAreAnsweredInOrder) {
    auto svc = serve();
    Socket s(svc->url());
    ASSERT_TRUE(s.send(request("GET", "/api/v1/results/999") +
                       request("POST", "/api/v1/challenges") + request("GET", "/nowhere") +
                       request("GET", "/healthz", "", true)));
    std::string replies = s.readToEnd();
    EXPECT_EQ(statuses(replies), (std::vector<int>{404, 201, 404, 200})) << replies;
}

// A client that sends its submission and closes its side still gets the reply,
// so it need not retry (and meet its own used challenge).
TEST_F(Connections, AHalfClosedSubmissionIsAnswered) {
    auto svc = serve();
    Socket s(svc->url());
    ASSERT_TRUE(s.send(request("POST", "/api/v1/results", submissionBody(svc->url()))));
    s.halfClose();
    std::string reply = s.readToEnd();
    ASSERT_EQ(statuses(reply), std::vector<int>{201}) << reply;
    auto listed = client(svc->url()).Get("/api/v1/results");
    EXPECT_EQ(json::parse(listed->body)["results"].size(), 1u);
}

// No Content-Length and no Transfer-Encoding: an empty body, at once.
TEST_F(Connections, APostWithoutLengthHasAnEmptyBody) {
    auto svc = serve({"--head-seconds", "600"});
    Socket s(svc->url());
    ASSERT_TRUE(
        s.send("POST /api/v1/challenges HTTP/1.1\r\nHost: x\r\n\r\n"
               "POST /api/v1/results HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    std::string replies = s.readToEnd();
    EXPECT_EQ(statuses(replies), (std::vector<int>{201, 400})) << replies;
    EXPECT_NE(replies.find("malformed_json"), std::string::npos) << replies;
}

TEST_F(Connections, TheLogTimesARequestFromItsFirstByte) {
    auto svc = serve();
    Socket s(svc->url());
    // The first byte of the second request comes with the first request: the
    // reply to the first proves the service has read it.
    ASSERT_TRUE(s.send(request("GET", "/api/v1/results/7") + "G"));
    ASSERT_EQ(statuses(s.readReply()), std::vector<int>{404});
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(s.send(request("GET", "/healthz", "", true).substr(1)));
    s.readToEnd();
    // The log has a writer of its own: the line may follow the reply.
    std::string log;
    std::size_t at = std::string::npos;
    eventually([&] { return (at = (log = svc->output()).find("GET /healthz 200 ")) != log.npos; });
    ASSERT_NE(at, std::string::npos) << log;
    double logged = std::stod(log.substr(at + 17));
    EXPECT_GE(logged, 300) << log;
}

// Clients that submit results as fast as they are answered, until told to stop;
// the ids of every acknowledged result.
class Submitters {
public:
    Submitters(const std::string& url, std::vector<std::string> bodies, int clients)
        : bodies_(std::move(bodies)) {
        for (int k = 0; k < clients; ++k) {
            threads_.emplace_back([this, url] {
                auto c = client(url);
                for (int i; (i = next_++) < static_cast<int>(bodies_.size());) {
                    auto r = c.Post("/api/v1/results", bodies_[i], "application/json");
                    std::lock_guard lock(m_);
                    if (r && r->status == 201) {
                        acknowledged_.insert(json::parse(r->body)["id"].get<std::int64_t>());
                    } else if (r) {
                        refusals_.push_back(r->body);  // no reply is fine; a refusal is not
                    }
                }
            });
        }
    }
    ~Submitters() { join(); }
    void join() {
        for (auto& t : threads_) {
            if (t.joinable()) t.join();
        }
    }
    std::size_t acknowledgedSoFar() {
        std::lock_guard lock(m_);
        return acknowledged_.size();
    }
    const std::set<std::int64_t>& acknowledged() const { return acknowledged_; }
    const std::vector<std::string>& refusals() const { return refusals_; }

private:
    std::vector<std::string> bodies_;
    std::atomic<int> next_ = 0;
    std::mutex m_;
    std::set<std::int64_t> acknowledged_;
    std::vector<std::string> refusals_;
    std::vector<std::thread> threads_;
};

// Every acknowledged result is stored, and every stored result is whole.
void expectStored(const std::string& url, const std::set<std::int64_t>& acknowledged) {
    auto c = client(url);
    json listed = json::parse(c.Get("/api/v1/results?limit=1000")->body)["results"];
    std::set<std::int64_t> stored;
    for (const json& r : listed) stored.insert(r["id"].get<std::int64_t>());
    for (std::int64_t id : acknowledged) EXPECT_EQ(stored.count(id), 1u) << "lost: " << id;
    for (std::int64_t id : stored) {
        auto r = c.Get("/api/v1/results/" + std::to_string(id));
        ASSERT_EQ(statusOf(r), 200) << id;
        result::Document doc = result::fromJson(json::parse(r->body));
        ASSERT_NE(doc.measurement("gpu"), nullptr) << id;
        EXPECT_EQ(doc.measurement("gpu")->runs.size(), 1u) << id;
        EXPECT_TRUE(doc.measurement("gpu")->runs[0].verified) << id;
    }
}

// SIGTERM while clients trickle, idle and submit: the service exits 0 within
// the drain deadline (the guard only catches a hang), and every result it
// acknowledged is there when it starts again.
TEST_F(Connections, SigtermExitsWhateverTheClientsDo) {
    auto svc = serve({"--drain-seconds", "1", "--head-seconds", "600", "--idle-seconds", "600"});
    std::vector<std::string> work;
    for (int i = 0; i < 24; ++i) work.push_back(submissionBody(svc->url()));
    Tricklers heads(svc->url(), 20, "GET /healthz HTTP/1.1\r\nX-Slow: ");
    Tricklers bodies(svc->url(), 20,
                     "POST /api/v1/results HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n");
    std::vector<std::unique_ptr<Socket>> idle;
    for (int i = 0; i < 20; ++i) idle.push_back(std::make_unique<Socket>(svc->url()));
    Submitters submitters(svc->url(), work, 4);
    ASSERT_TRUE(eventually([&] { return submitters.acknowledgedSoFar() > 0; }));
    EXPECT_EQ(svc->terminate(), 0) << svc->output();
    submitters.join();
    EXPECT_TRUE(submitters.refusals().empty()) << submitters.refusals()[0];
    auto again = serve();
    expectStored(again->url(), submitters.acknowledged());
}

// kill -9 under load: nothing acknowledged is lost and nothing is half-stored.
class Crash : public Connections, public ::testing::WithParamInterface<std::string> {};

INSTANTIATE_TEST_SUITE_P(Backends, Crash, ::testing::Values("sqlite", "postgresql"));

TEST_P(Crash, KillMidLoadLosesNothingAcknowledged) {
    std::string db = testsupport::freshDatabase(GetParam(), dir_);
    if (db.empty()) GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
    auto svc = serve({}, db);
    std::vector<std::string> work;
    for (int i = 0; i < 40; ++i) work.push_back(submissionBody(svc->url()));
    Submitters submitters(svc->url(), work, 8);
    ASSERT_TRUE(eventually([&] { return submitters.acknowledgedSoFar() >= 3; }));
    svc->kill();
    submitters.join();
    EXPECT_TRUE(submitters.refusals().empty()) << submitters.refusals()[0];
    auto again = serve();
    expectStored(again->url(), submitters.acknowledged());
}

// A restart of PostgreSQL ends every pooled connection: the service drops them,
// reconnects, and the next requests succeed.
TEST_F(Connections, APostgresqlRestartIsSurvived) {
    std::string db = testsupport::freshDatabase("postgresql", dir_);
    if (db.empty()) GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
    auto svc = serve({"--threads", "4"}, db);
    std::set<std::int64_t> acknowledged;
    auto submitOne = [&] {
        auto r = client(svc->url())
                     .Post("/api/v1/results", submissionBody(svc->url()), "application/json");
        EXPECT_EQ(statusOf(r), 201) << (r ? r->body : "no reply");
        if (statusOf(r) == 201) acknowledged.insert(json::parse(r->body)["id"].get<std::int64_t>());
    };
    // Several connections in the pool, all of them idle.
    std::vector<std::thread> parallel;
    for (int i = 0; i < 4; ++i) {
        parallel.emplace_back(
            [&] { EXPECT_EQ(statusOf(client(svc->url()).Get("/healthz")), 200); });
    }
    for (auto& t : parallel) t.join();
    submitOne();
    testkit::sharedCluster().restart();
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(statusOf(client(svc->url()).Get("/healthz")), 200);
        submitOne();
    }
    expectStored(svc->url(), acknowledged);
    EXPECT_EQ(acknowledged.size(), 4u);
}

}  // namespace
}  // namespace quintora::service
