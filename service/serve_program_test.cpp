// `quintora serve` as a fleet would run it: real processes on 127.0.0.1, a real
// database of each backend, genuine lines of the graphics module, and the
// pages in headless Chromium.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "platform/process.h"
#include "result/json.h"
#include "seal/crypto.h"
#include "service/client.h"
#include "service/protocol.h"
#include "terminal/format.h"
#include "testing/scratch.h"
#include "testing/service/documents.h"
#include "testing/service/processes.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using namespace std::chrono_literals;
using testsupport::ServeProcess;

// The SHA-256 of this token is all the service is given.
const std::string kAdminToken = "correct horse battery staple";

// The option takes the digest as 64 hex digits, two for each of the 32 bytes of a SHA-256.
std::string adminTokenSha256() {
    return seal::hexText(seal::sha256(kAdminToken));
}

// What a test sees of a response. A status of 0 means that no HTTP reply came at all, and `text`
// then holds the transport's error; otherwise it holds the body as received.
struct Reply {
    int status = 0;
    json body;
    std::string text;
};

Reply replyOf(const httplib::Result& r) {
    if (!r) return {0, nullptr, "no reply: " + httplib::to_string(r.error())};
    // Parsing with exceptions off turns an HTML page or an empty body into a discarded value
    // instead of a throw, so the same helper fetches pages and API calls.
    return {r->status, json::parse(r->body, nullptr, false), r->body};
}

Reply post(const std::string& url, const std::string& path, const std::string& body = "") {
    // A client for each call means a connection for each call, so threads can post at the same
    // time without sharing anything.
    httplib::Client c(url);
    return replyOf(c.Post(path, body, "application/json"));
}

Reply get(const std::string& url, const std::string& path) {
    httplib::Client c(url);
    return replyOf(c.Get(path));
}

store::Challenge newChallenge(const std::string& url) {
    Reply r = post(url, "/api/v1/challenges");
    // EXPECT rather than ASSERT, because ASSERT returns without a value and this function has one
    // to return. A refusal's body then makes challengeFromJson throw, which ends the test.
    EXPECT_EQ(r.status, 201) << r.text;
    return challengeFromJson(r.body);
}

Reply submit(const std::string& url, const std::string& challengeId, const result::Document& doc) {
    return post(url, "/api/v1/results", submissionText(challengeId, doc));
}

// Eight racers for one challenge at the given services in turn: four send one
// body, four a body of lines of their own. Those sending the winner's lines
// get 201 and its id (a retry's answer), all others 409.
void expectOneSavedOfRacing(const store::Challenge& c, const std::vector<std::string>& urls) {
    constexpr int kRacers = 8;
    const std::string shared = submissionText(c.id, testsupport::gpuDocument(c, 2));
    std::vector<std::string> bodies(kRacers / 2, shared);
    // Lines sealed within the same second can come out alike, so these bodies are not certain to
    // differ from each other or from the shared one. The check at the end therefore compares
    // texts, not positions.
    while (bodies.size() < kRacers) {
        bodies.push_back(submissionText(c.id, testsupport::gpuDocument(c, 2)));
    }
    // Sized before the threads start: each racer writes its own element, so no lock is needed and
    // the vector never moves.
    std::vector<Reply> replies(kRacers);
    std::atomic<bool> go = false;
    std::vector<std::thread> racers;
    for (int i = 0; i < kRacers; ++i) {
        // `i` is captured by value, as the loop goes on changing it. The rest is captured by
        // reference and outlives the threads, which are joined in this function.
        racers.emplace_back([&, i] {
            while (!go) std::this_thread::yield();
            replies[i] = post(urls[i % urls.size()], "/api/v1/results", bodies[i]);
        });
    }
    // Releases the racers together; until now they spin, so the cost of starting threads does not
    // hand the first one a lead.
    go = true;
    for (auto& t : racers) t.join();
    auto won = std::find_if(replies.begin(), replies.end(),
                            [](const Reply& r) { return r.status == 201; });
    // The lines below dereference `won`. A failure here returns from this helper alone, and the
    // calling test goes on.
    ASSERT_NE(won, replies.end());
    const std::string& winner = bodies[won - replies.begin()];
    for (int i = 0; i < kRacers; ++i) {
        // If the shared body wins, its four senders get 201 with one id and racers with other
        // lines get 409. If racer 6 wins with lines of its own, it alone gets 201.
        if (bodies[i] == winner) {
            EXPECT_EQ(replies[i].status, 201) << i;
            EXPECT_EQ(replies[i].body["id"], won->body["id"]) << i;
        } else {
            EXPECT_EQ(replies[i].status, 409) << i << replies[i].text;
        }
    }
}

// Runs each of its tests once per backend, with a scratch directory and an empty database of the
// test's own. The database belongs to the fixture and not to a service, so a test can stop one
// service and start another on the same data.
class ServeTest : public ::testing::TestWithParam<std::string> {
protected:
    void SetUp() override {
        db_ = testsupport::freshDatabase(GetParam(), dir_);
        // Skipping in SetUp also keeps the test's body from running, so no service is started with
        // an empty --db. SQLite tests are not affected.
        if (db_.empty()) GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
    }
    // Starts a service on the fixture's database with the test keys and the admin token's digest;
    // `extra` is appended after these. Calling it again after terminate() is how the tests look at
    // what survived a restart.
    std::unique_ptr<ServeProcess> serve(std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {
            "--db", db_, "--keys", QUINTORA_TEST_KEYS, "--admin-token-sha256", adminTokenSha256()};
        args.insert(args.end(), extra.begin(), extra.end());
        return std::make_unique<ServeProcess>(args, dir_.path());
    }
    testkit::ScratchDir dir_{"serve"};
    std::string db_;
};

INSTANTIATE_TEST_SUITE_P(Backends, ServeTest, ::testing::Values("sqlite", "postgresql"));

// Follows one result through its whole life, in order: the later steps rely on the id saved at the
// start and on there being exactly two results when listing is tested.
TEST_P(ServeTest, ChallengeSubmitListShowAndDelete) {
    auto svc = serve();
    EXPECT_EQ(get(svc->url(), "/healthz").status, 200);
    store::Challenge c = newChallenge(svc->url());
    // The service was started without --max-runs, so this is its default.
    EXPECT_EQ(c.maxRuns, 6);
    // A floor of 1,740 seconds and not an exact figure, because time passes between the service's
    // clock reading and this one.
    EXPECT_GE(c.expiresAt - std::time(nullptr), 29 * 60);

    result::Document doc = testsupport::gpuDocument(c, 3);
    Reply saved = submit(svc->url(), c.id, doc);
    ASSERT_EQ(saved.status, 201) << saved.text;
    std::int64_t id = saved.body["id"];
    EXPECT_EQ(saved.body["path"], "/results/" + std::to_string(id));

    // Stored as its lines prove: the client claimed a score of 1 for each run.
    Reply stored = get(svc->url(), "/api/v1/results/" + std::to_string(id));
    ASSERT_EQ(stored.status, 200);
    result::Document back = result::fromJson(stored.body);
    const result::Measurement& gpu = *back.measurement("gpu");
    ASSERT_EQ(gpu.runs.size(), 3u);
    for (const result::Run& r : gpu.runs) {
        EXPECT_TRUE(r.verified);
        EXPECT_GT(r.values.at("score"), 100'000);  // about 343,000 GFLOPS on the test platform
    }
    // The summary has to be worked out from the proven scores too: the claimed scores of 1 would
    // give a median of 1.
    EXPECT_GT(gpu.metrics[0].summary->median, 100'000);
    EXPECT_EQ(back.processorModel(), "Test CPU 3000");

    // The same lines again are a retry whose answer was lost: that result.
    // Other lines under the used challenge are a replay.
    Reply retried = submit(svc->url(), c.id, doc);
    EXPECT_EQ(retried.status, 201);
    EXPECT_EQ(retried.body["id"], id);
    // Two runs instead of three, so these lines cannot equal the saved ones even when sealed
    // within the same second.
    Reply replay = submit(svc->url(), c.id, testsupport::gpuDocument(c, 2));
    EXPECT_EQ(replay.status, 409);
    EXPECT_EQ(replay.body["error"], "used_challenge");

    // Listing with its filters and paging.
    store::Challenge c2 = newChallenge(svc->url());
    ASSERT_EQ(submit(svc->url(), c2.id, testsupport::gpuDocument(c2, 1, "Other CPU")).status, 201);
    Reply all = get(svc->url(), "/api/v1/results");
    ASSERT_EQ(all.body["results"].size(), 2u);
    EXPECT_EQ(all.body["results"][0]["cpu_model"], "Other CPU");  // newest first
    Reply mine = get(svc->url(), "/api/v1/results?processor_model=Test%20CPU%203000");
    ASSERT_EQ(mine.body["results"].size(), 1u);
    EXPECT_EQ(mine.body["results"][0]["id"], id);
    // A known measurement without results gives an empty list, while an unknown name, tried
    // further down, is a 400. A client can thus tell a typing error from a lack of data.
    EXPECT_EQ(get(svc->url(), "/api/v1/results?measurement=mem").body["results"].size(), 0u);
    Reply page1 = get(svc->url(), "/api/v1/results?limit=1");
    ASSERT_EQ(page1.body["results"].size(), 1u);
    // The cursor from the first page asks for the results older than it. The first page held the
    // newer result, so the second must hold the first one saved.
    Reply page2 = get(svc->url(), "/api/v1/results?limit=1&before_id=" +
                                      std::to_string(page1.body["next_before_id"].get<int>()));
    ASSERT_EQ(page2.body["results"].size(), 1u);
    EXPECT_EQ(page2.body["results"][0]["id"], id);
    EXPECT_EQ(get(svc->url(), "/api/v1/results?limit=0").status, 400);
    EXPECT_EQ(get(svc->url(), "/api/v1/results?measurement=nope").status, 400);

    // Pages.
    EXPECT_EQ(get(svc->url(), "/results/" + std::to_string(id)).status, 200);
    EXPECT_EQ(get(svc->url(), "/results/999999").status, 404);
    EXPECT_EQ(get(svc->url(), "/").status, 200);

    // Deleting takes the admin token.
    httplib::Client admin(svc->url());
    std::string path = "/api/v1/results/" + std::to_string(id);
    // The order matters: both refused attempts must leave the result in place, or the right token
    // would get 404 instead of 204. The repeat after the deletion then gets that 404.
    EXPECT_EQ(admin.Delete(path)->status, 401);
    EXPECT_EQ(admin.Delete(path, {{"Authorization", "Bearer wrong token"}})->status, 401);
    EXPECT_EQ(admin.Delete(path, {{"Authorization", "Bearer " + kAdminToken}})->status, 204);
    EXPECT_EQ(admin.Delete(path, {{"Authorization", "Bearer " + kAdminToken}})->status, 404);
    EXPECT_EQ(get(svc->url(), path).status, 404);

    EXPECT_EQ(svc->terminate(), 0);
    // Read after the process has ended, so that the lines of the last requests are in it.
    std::string log = svc->output();
    EXPECT_NE(log.find("POST /api/v1/results 201 "), std::string::npos) << log;
    // The log carries the path with the actual id, not the route's general name with ID in its
    // place.
    EXPECT_NE(log.find("DELETE /api/v1/results/" + std::to_string(id) + " 204 "),
              std::string::npos);
    EXPECT_NE(log.find("GET /healthz 200 "), std::string::npos);
}

TEST_P(ServeTest, OfTwoRacingSubmissionsOfOneChallengeExactlyOneIsSaved) {
    auto svc = serve();
    expectOneSavedOfRacing(newChallenge(svc->url()), {svc->url()});
    // The replies alone would not show a second row saved without being acknowledged; the listing
    // does.
    EXPECT_EQ(get(svc->url(), "/api/v1/results").body["results"].size(), 1u);
}

// A submission over a raw connection, in flight: a request the service has
// answered first proves it holds the connection, and half the submission
// follows at once; the rest goes out when the test says.
class RawRequest {
public:
    // Sends a complete GET and the first half of the POST in one write, then waits for the GET's
    // reply. Once the constructor returns, the service is known to have accepted this connection,
    // and it cannot complete the POST before finish() is called.
    RawRequest(const std::string& url, const std::string& body) {
        fd_ = testsupport::connectTo(url);
        std::string head =
            "POST /api/v1/results HTTP/1.1\r\nHost: 127.0.0.1\r\n"
            "Content-Type: application/json\r\nConnection: close\r\n"
            "Content-Length: " +
            std::to_string(body.size()) + "\r\n\r\n";
        // Content-Length states the full size while half of the body follows, so the service has
        // to go on waiting. A body of 9 bytes is split into 4 now and 5 later.
        send("GET /healthz HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n" + head +
             body.substr(0, body.size() / 2));
        rest_ = body.substr(body.size() / 2);
        std::string first;
        char buf[4096];
        while (first.find("\r\n\r\n") == std::string::npos) {
            ssize_t n = ::read(fd_, buf, sizeof buf);
            // 0 means that the service closed the connection and a negative value that the read
            // failed; without this check the loop would never end.
            if (n <= 0) throw std::runtime_error("no reply to the first request");
            first.append(buf, static_cast<std::size_t>(n));
        }
    }
    ~RawRequest() { ::close(fd_); }
    // Sends the rest and reads the reply to its end: the status line's code.
    int finish() {
        send(rest_);
        std::string reply;
        char buf[4096];
        // The request said Connection: close, so the service closes after its reply and read()
        // returns 0, which ends the loop.
        for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) reply.append(buf, n);
        // The prefix is 9 characters long, so the code stands at positions 9 to 11: "HTTP/1.1 201
        // Created" gives 201. A connection closed without a reply gives 0.
        return reply.starts_with("HTTP/1.1 ") ? std::stoi(reply.substr(9, 3)) : 0;
    }

private:
    void send(const std::string& data) {
        // MSG_NOSIGNAL turns a connection the service has closed into an error return; otherwise
        // SIGPIPE would end the whole test program. A partial write counts as a failure too.
        ASSERT_EQ(::send(fd_, data.data(), data.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(data.size()));
    }
    int fd_ = -1;
    std::string rest_;
};

// The lines of the real module for `count` fresh challenges, as submission bodies.
std::vector<std::string> submissions(const std::string& url, int count) {
    std::vector<std::string> bodies;
    for (int i = 0; i < count; ++i) {
        // A challenge is redeemed once, so each body needs its own. Getting them ready beforehand
        // leaves the clients nothing to do but post.
        store::Challenge c = newChallenge(url);
        bodies.push_back(submissionText(c.id, testsupport::gpuDocument(c, 1)));
    }
    return bodies;
}

// Every result the service acknowledged is there after a SIGTERM in the middle
// of a stream of submissions from many clients.
TEST_P(ServeTest, SigtermLosesNoAcknowledgedResult) {
    auto svc = serve();
    constexpr int kClients = 8;
    // 8 clients times 4 bodies: 32 submissions.
    const std::vector<std::string> bodies = submissions(svc->url(), kClients * 4);
    std::mutex m;
    std::set<std::int64_t> acknowledged;
    std::atomic<int> next = 0, refused = 0;
    std::vector<std::thread> clients;
    for (int k = 0; k < kClients; ++k) {
        clients.emplace_back([&] {
            // The shared counter hands each body to exactly one client, so two 201 replies never
            // stand for the same submission.
            for (int i; (i = next++) < static_cast<int>(bodies.size());) {
                Reply r = post(svc->url(), "/api/v1/results", bodies[i]);
                if (r.status == 201) {
                    std::lock_guard lock(m);
                    acknowledged.insert(r.body["id"].get<std::int64_t>());
                } else if (r.status != 0) {
                    ++refused;  // no reply at all is fine; a refusal would be a fault
                }
                // Stretches the stream, so that the signal finds submissions still to come.
                std::this_thread::sleep_for(2ms);
            }
        });
    }
    // In the middle of the stream: once the first result is acknowledged.
    while (true) {
        // The lock is released at the end of each pass, which lets a client get in to record its
        // id.
        std::lock_guard lock(m);
        if (!acknowledged.empty()) break;
    }
    EXPECT_EQ(svc->terminate(), 0) << svc->output();
    // The clients run through the remaining bodies and get no reply for them. After the join no
    // thread writes to `acknowledged`, so it is read below without the lock.
    for (auto& t : clients) t.join();
    EXPECT_EQ(refused, 0);

    // A new process on the same database can show only what was really stored, not what the first
    // one held in memory.
    auto again = serve();
    for (std::int64_t id : acknowledged) {
        EXPECT_EQ(get(again->url(), "/api/v1/results/" + std::to_string(id)).status, 200) << id;
    }
    // The other direction: nothing was stored whose client was left without an answer. A limit of
    // 1,000 fits the at most 32 results on one page.
    EXPECT_EQ(get(again->url(), "/api/v1/results?limit=1000").body["results"].size(),
              acknowledged.size());
}

// After SIGTERM the service accepts no connection, and finishes the requests it
// is reading within the drain deadline.
TEST_P(ServeTest, SigtermServesTheRequestsInFlight) {
    auto svc = serve({"--threads", "2"});
    const std::vector<std::string> bodies = submissions(svc->url(), 2);
    // When both constructors have returned, the service holds both connections and has half of
    // each submission.
    RawRequest first(svc->url(), bodies[0]), second(svc->url(), bodies[1]);
    ::kill(svc->pid(), SIGTERM);
    auto stopping = std::chrono::steady_clock::now() + 60s;
    // The signal takes effect at some later moment, so the test waits for the service to log that
    // it is stopping; a connection tried sooner might still be accepted. The deadline keeps a
    // service that never says so from hanging the test.
    while (svc->output().find("stopping:") == std::string::npos &&
           std::chrono::steady_clock::now() < stopping) {
        std::this_thread::sleep_for(5ms);
    }
    EXPECT_EQ(post(svc->url(), "/api/v1/challenges").status, 0);  // no longer listening
    // The rest of each body goes out after the stop has begun, so a 201 shows that a half-read
    // request is completed and saved, not dropped.
    EXPECT_EQ(first.finish(), 201);
    EXPECT_EQ(second.finish(), 201);
    EXPECT_EQ(svc->terminate(), 0);
    auto again = serve();
    EXPECT_EQ(get(again->url(), "/api/v1/results").body["results"].size(), 2u);
}

// Sends one body per fault and checks status, reason and message. The cases share a single
// challenge, which works because a refused submission does not redeem it; the end of the test
// proves that by submitting the good document.
TEST_P(ServeTest, RefusalsNameTheirReason) {
    // Small limits, so that small inputs reach them: index 2 is already out of range, and 70,000
    // bytes are over 65,536.
    auto svc = serve({"--max-runs", "2", "--max-body", "65536"});
    store::Challenge c = newChallenge(svc->url());
    EXPECT_EQ(c.maxRuns, 2);
    const result::Document good = testsupport::gpuDocument(c, 2);
    // Each case starts from a fresh copy of the good document and alters its one measurement, so
    // changes never add up.
    auto changed = [&](auto change) {
        result::Document d = good;
        change(d.measurements[0]);
        return submissionText(c.id, d);
    };
    std::string forged = good.measurements[0].runs[0].line;
    // Flipping the lowest bit turns a digit into its neighbour, '4' into '5' or '9' into '8'. The
    // line keeps its form and length, and what fails is its verification.
    forged[forged.rfind('|') - 1] ^= 1;  // a digit of the score code
    struct Case {
        std::string name, body;
        int status;
        std::string reason;
    } cases[] = {
        {"malformed JSON", "{\"challenge\": \"" + c.id + "\", ", 400, "malformed_json"},
        {"not the schema", "{\"challenge\": \"" + c.id + "\", \"result\": {\"schema\": 1}}", 400,
         "not_schema"},
        {"unknown challenge", submissionText("no-such-challenge", good), 404, "unknown_challenge"},
        {"over the size limit", std::string(70'000, ' '), 413, "body_too_large"},
        {"forged line", changed([&](result::Measurement& m) { m.runs[0].line = forged; }), 422,
         "line_not_verified"},
        {"index out of range", changed([&](result::Measurement& m) {
             m.runs[1].index = 2;
             // The checksum is made to fit the new index, so the index is the one thing wrong;
             // otherwise the reply could name the checksum instead.
             m.runs[1].checksum = runChecksum(c.nonce, "gpu", 2);
         }),
         422, "run_index_out_of_range"},
        {"index repeated", changed([&](result::Measurement& m) { m.runs[1].index = 0; }), 422,
         "repeated_run_index"},
        {"another measurement's checksum", changed([&](result::Measurement& m) {
             // A checksum the service would expect for mem, on a gpu run. The line still belongs
             // to the gpu checksum, so this also shows that the checksum is reported ahead of the
             // line.
             m.runs[0].checksum = runChecksum(c.nonce, "mem", 0);
         }),
         422, "other_measurement_checksum"},
        {"a checksum of its own", changed([&](result::Measurement& m) {
             m.runs[0].checksum = "chosen-by-the-client";
             // The line is truly sealed for the client's checksum and would verify. What refuses
             // it is the comparison with the checksum derived from the nonce, which ties a run to
             // its challenge.
             m.runs[0].line = testsupport::gpuLine(m.runs[0].checksum);
         }),
         422, "other_checksum"},
    };
    for (const Case& k : cases) {
        Reply r = post(svc->url(), "/api/v1/results", k.body);
        EXPECT_EQ(r.status, k.status) << k.name << ": " << r.text;
        EXPECT_EQ(r.body.value("error", ""), k.reason) << k.name << ": " << r.text;
        EXPECT_FALSE(r.body.value("message", "").empty()) << k.name;
    }
    // A chunked body has no declared length; it is cut off at the limit too.
    httplib::Client chunked(svc->url());
    // With a content provider and no length, httplib sends the body in chunks, so the service
    // cannot refuse it by a header and has to count.
    auto r = chunked.Post(
        "/api/v1/results",
        [](std::size_t, httplib::DataSink& sink) {
            std::string block(8192, ' ');
            // Ten blocks make 81,920 bytes. Eight are exactly 65,536, the limit itself, and the
            // ninth goes past it.
            for (int i = 0; i < 10; ++i) sink.write(block.data(), block.size());
            sink.done();
            return true;
        },
        "application/json");
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 413);
    EXPECT_EQ(json::parse(r->body, nullptr, false).value("error", ""), "body_too_large");
    // None of these used the challenge up.
    EXPECT_EQ(submit(svc->url(), c.id, good).status, 201);
    EXPECT_EQ(get(svc->url(), "/no/such/page").status, 404);
    // Under /api/ an unknown path is refused in JSON with a reason; the path before it gets a
    // page, so only its status is checked.
    EXPECT_EQ(get(svc->url(), "/api/v1/nothing").body.value("error", ""), "not_found");
}

// While a fleet moves to new keys, a service that holds both key files takes
// results sealed under either, in any order; one that holds only other keys
// refuses them.
TEST_P(ServeTest, ResultsVerifyUnderAnyOfItsKeyFiles) {
    const std::string otherKeys = dir_ / "other-keys.txt";
    // Makes a second, unrelated key file; the module goes on sealing with the test keys.
    auto made = platform::runProcess({QUINTORA_KEYTOOL, "generate", otherKeys});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    struct Case {
        std::vector<std::string> keys;
        int status;
    } cases[] = {
        {{otherKeys}, 422},
        {{otherKeys, QUINTORA_TEST_KEYS}, 201},
        {{QUINTORA_TEST_KEYS, otherKeys}, 201},
    };
    for (const Case& k : cases) {
        // Does not use serve(), which passes the test keys each time and would spoil the case that
        // must lack them.
        std::vector<std::string> args = {"--db", db_};
        // The option is repeated once per file, in the order of the case, so both orders are
        // tried.
        for (const std::string& file : k.keys) args.insert(args.end(), {"--keys", file});
        auto svc = std::make_unique<ServeProcess>(args, dir_.path());
        store::Challenge c = newChallenge(svc->url());
        Reply r = submit(svc->url(), c.id, testsupport::gpuDocument(c, 1));
        EXPECT_EQ(r.status, k.status) << k.keys.size() << " key files: " << r.text;
        if (k.status == 422) {
            EXPECT_EQ(r.body.value("error", ""), "line_not_verified");
        }
    }
}

TEST_P(ServeTest, ClientTextIsEscapedOnBothPages) {
    auto svc = serve();
    const std::string evil = "<script>alert(1)</script>";
    store::Challenge c = newChallenge(svc->url());
    // The markup goes in as the processor's and as the graphics device's name. The leaderboard
    // shows devices and the result's page shows both, so each page has it to escape.
    result::Document doc = testsupport::gpuDocument(c, 1, evil, 100, evil);
    // The quote and bracket at the start would close an attribute and its tag if the text were put
    // into one unescaped.
    doc.machine["hostname"] = "h\"><img src=x onerror=alert(2)>";
    // A nested object, so that keys are tested as well as values. Its value already looks escaped
    // and must be escaped once more, to "&amp;amp;", for a reader to see what the client sent.
    doc.machine["extra"] = {{"<b>key</b>", "&amp; value"}};
    Reply saved = submit(svc->url(), c.id, doc);
    ASSERT_EQ(saved.status, 201) << saved.text;
    for (std::string path : {std::string("/"), saved.body["path"].get<std::string>()}) {
        httplib::Client client(svc->url());
        auto page = client.Get(path);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->status, 200);
        // Looks for the tag's opening anywhere in the page, so a script of the page's own would
        // fail this too; the content policy checked below allows none.
        EXPECT_EQ(page->body.find("<script"), std::string::npos) << path;
        EXPECT_EQ(page->body.find("<img"), std::string::npos) << path;
        // The text must be there in escaped form: a page that silently dropped it would pass the
        // two checks above.
        EXPECT_NE(page->body.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos)
            << path;
        EXPECT_NE(page->get_header_value("Content-Security-Policy").find("default-src 'none'"),
                  std::string::npos);
    }
    httplib::Client client(svc->url());
    std::string detail = client.Get(saved.body["path"].get<std::string>())->body;
    EXPECT_NE(detail.find("&lt;b&gt;key&lt;/b&gt;"), std::string::npos);
    EXPECT_NE(detail.find("&amp;amp; value"), std::string::npos);

    // What a browser makes of it: the text, and no element of the client's.
    testsupport::Browser b = testsupport::openInChromium(svc->url() + "/", dir_.path());
    // The browser's tree written out again: an element would appear as "<script", while plain text
    // keeps its escapes.
    EXPECT_EQ(b.dom.find("<script"), std::string::npos);
    EXPECT_NE(b.dom.find("&lt;script&gt;alert(1)&lt;/script&gt;"), std::string::npos) << b.dom;
}

// The runner measures under the service's checksums, within its run limit,
// and the service keeps what the real module sealed.
TEST_P(ServeTest, QuintoraRunSubmitsUnderTheServicesChecksums) {
    // One run fewer than the three the runner is told to make below, so the challenge's limit has
    // to win.
    auto svc = serve({"--max-runs", "2"});
    testsupport::Finished run = testsupport::runQuintora(
        {"run", "--settle", "0", "--only", "gpu", "--runs", "3", "--max-cv", "100", "--progress",
         "never", "--keys", QUINTORA_TEST_KEYS, "--submit", svc->url()},
        dir_.path(), testsupport::testGpuEnvironment(dir_.path()));
    EXPECT_EQ(run.status, 0) << run.output;
    const std::string said = "submitted: " + svc->url() + "/results/";
    std::size_t at = run.output.find(said);
    ASSERT_NE(at, std::string::npos) << run.output;
    // Cuts out what stands between the announced prefix and the end of its line: with the prefix
    // at 10, 40 characters long, and the line's end at 52, that is 52 - 10 - 40 = 2 characters.
    const std::string id =
        run.output.substr(at + said.size(), run.output.find('\n', at) - at - said.size());
    ASSERT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << id;
    Reply stored = get(svc->url(), "/api/v1/results/" + id);
    ASSERT_EQ(stored.status, 200) << stored.text;
    const result::Document doc = result::fromJson(stored.body);
    const result::Measurement& gpu = *doc.measurement("gpu");
    ASSERT_EQ(gpu.runs.size(), 2u);  // three asked for, two allowed
    for (const result::Run& r : gpu.runs) {
        // After the 32 characters of the nonce come ".gpu.0" and ".gpu.1", as runChecksum builds
        // them.
        EXPECT_EQ(r.checksum.substr(kNonceLength), ".gpu." + std::to_string(r.index));
        // The first character that is no letter or digit must be the dot at position 32, so what
        // stands before it has the form of a service's nonce.
        EXPECT_EQ(r.checksum.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  kNonceLength);
        EXPECT_TRUE(r.verified);
    }
    EXPECT_FALSE(doc.machine.value("cpu_model", "").empty());
    EXPECT_EQ(get(svc->url(), "/results/" + id).status, 200);
}

// The order is what counts: the challenge is asked for first, so a wrong address costs the user no
// measuring time. The output must name the request that failed and hold no line about gpu.
TEST(ServeClient, AnUnreachableServiceFailsTheRunBeforeItMeasures) {
    testkit::ScratchDir dir("submit-nowhere");
    testsupport::Finished run = testsupport::runQuintora(
        {"run", "--only", "gpu", "--progress", "never", "--submit", "http://127.0.0.1:1"},
        dir.path(), testsupport::testGpuEnvironment(dir.path()));
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_NE(run.output.find("asking http://127.0.0.1:1 for a challenge"), std::string::npos)
        << run.output;
    EXPECT_EQ(run.output.find("gpu "), std::string::npos) << "it measured: " << run.output;
    // A scheme the client does not speak is turned down with a hint at the ones it does.
    testsupport::Finished bad = testsupport::runQuintora(
        {"run", "--only", "gpu", "--submit", "ftp://127.0.0.1:1"}, dir.path());
    EXPECT_NE(bad.status, 0);
    EXPECT_NE(bad.output.find("http:// or https://"), std::string::npos) << bad.output;
}

// A fleet: two services behind one load balancer share one PostgreSQL and no
// other state; a challenge of one is redeemed at the other, and only once.
TEST(ServeFleet, TwoServicesShareOnePostgresql) {
    testkit::ScratchDir dir("fleet");
    std::string db = testsupport::freshDatabase("postgresql", dir);
    if (db.empty()) GTEST_SKIP() << "PostgreSQL's server binaries are not installed";
    std::vector<std::string> args = {"--db", db, "--keys", QUINTORA_TEST_KEYS};
    // Two processes with the same arguments; the database is all they have in common.
    ServeProcess a(args, dir.path()), b(args, dir.path());
    store::Challenge c = newChallenge(a.url());
    result::Document doc = testsupport::gpuDocument(c, 2);
    Reply saved = submit(b.url(), c.id, doc);
    ASSERT_EQ(saved.status, 201) << saved.text;
    // Another result (lines sealed within the same second would be the same
    // ones, and answered as the saved result).
    EXPECT_EQ(submit(a.url(), c.id, testsupport::gpuDocument(c, 2, "Test CPU 3000", 200)).status,
              409);
    // The retry arrives at the service that did not save the result and still gets its id, so a
    // retry is recognised from the database and not from a process's memory.
    EXPECT_EQ(submit(a.url(), c.id, doc).body["id"], saved.body["id"]);
    EXPECT_EQ(get(a.url(), saved.body["path"].get<std::string>()).status, 200);

    // Racing across the two processes.
    expectOneSavedOfRacing(newChallenge(b.url()), {a.url(), b.url()});
    // One result from the first challenge and one from the race; the refused submissions left
    // nothing behind.
    EXPECT_EQ(get(b.url(), "/api/v1/results").body["results"].size(), 2u);
}

// Prometheus's own listener serves /metrics and nothing else, with the fleet's
// gauges of results submitted on the main one, which answers 404 for it.
TEST(ServeMetrics, AListenerOfItsOwnServesMetricsAndTheMainOneNot) {
    testkit::ScratchDir dir("metrics-listen");
    // Port 0 lets the system pick a free one, so the test has to read the real address from the
    // service's output.
    ServeProcess svc({"--db", testsupport::freshDatabase("sqlite", dir), "--keys",
                      QUINTORA_TEST_KEYS, "--metrics-listen", "127.0.0.1:0"},
                     dir.path());
    const std::string metrics = svc.urlAfter("serving /metrics on ");
    ASSERT_TRUE(metrics.starts_with("http://127.0.0.1:")) << svc.output();
    // Two addresses, so the cases below really ask two listeners.
    ASSERT_NE(metrics, svc.url());
    store::Challenge c = newChallenge(svc.url());
    // Saved before the scrape, because the fleet's median needs at least one result to report.
    ASSERT_EQ(submit(svc.url(), c.id, testsupport::gpuDocument(c, 2)).status, 201);

    Reply scraped = get(metrics, "/metrics");
    EXPECT_EQ(scraped.status, 200);
    // The newlines on both sides ask for the whole sample line with its value of 1; a comment line
    // that mentions the metric does not match.
    EXPECT_NE(scraped.text.find("\nquintora_fleet_up 1\n"), std::string::npos) << scraped.text;
    EXPECT_NE(scraped.text.find("quintora_fleet_median_flops{"), std::string::npos) << scraped.text;
    const struct {
        const std::string& url;
        const char* path;
        int status;
    } cases[] = {{svc.url(), "/metrics", 404},
                 {svc.url(), "/healthz", 200},
                 {metrics, "/healthz", 404},
                 {metrics, "/", 404},
                 {metrics, "/api/v1/results", 404}};
    for (const auto& k : cases) {
        EXPECT_EQ(get(k.url, k.path).status, k.status) << k.url << k.path;
    }
    // On this listener a path of the main one is unknown whatever the method, hence 404.
    EXPECT_EQ(post(metrics, "/api/v1/challenges").status, 404);
    // SIGTERM closes both listeners: the service ends as it always did.
    EXPECT_EQ(svc.terminate(), 0) << svc.output();
    // Without it, /metrics is the main listener's, as it always was.
    ServeProcess plain(
        {"--db", testsupport::freshDatabase("sqlite", dir), "--keys", QUINTORA_TEST_KEYS},
        dir.path());
    // An empty string means that the announcement never appeared in the output.
    EXPECT_EQ(plain.urlAfter("serving /metrics on "), "");
    EXPECT_EQ(get(plain.url(), "/metrics").status, 200);
}

// More results than one page of the listing: every one is reached by paging,
// and the leaderboard reads them all, the oldest too.
TEST(ServeLargeStore, PagingAndTheLeaderboardReachBeyondAThousandResults) {
    testkit::ScratchDir dir("large");
    // More than the 1,000 a single page may hold, so both the listing and the leaderboard have to
    // go on past their first read.
    constexpr int kResults = 1'100;
    const std::string path = dir / "r.db";
    {
        std::vector<result::Document> docs;
        for (int i = 0; i < kResults; ++i) {
            // The best score of all is the oldest result's.
            std::uint64_t score = i == 0 ? 1'000'000 : 100 + i;
            // Apart from the oldest result's million, the scores run from 101 to 1,199, so a
            // leaderboard that stopped at the newest thousand would show a visibly wrong best.
            docs.push_back(testdoc::document(testdoc::challenge(), {{"cpu.int", {score}}},
                                             testkit::buildKeys()));
            docs.back().machine["cpu_model"] = "Model " + std::to_string(i % 3);
        }
        // Saved directly and in one call, without a challenge for each. The store is a temporary
        // and is gone at the end of the statement, before the service opens the same file.
        store::Store(store::openSqlite(path)).save(docs);
    }
    ServeProcess svc({"--db", "sqlite:" + path, "--keys", QUINTORA_TEST_KEYS}, dir.path());
    std::set<std::int64_t> seen;
    std::string query = "/api/v1/results?limit=1000";
    // Two pages are enough, 1,000 rows and then 100. The bound of three stops a cursor that would
    // never come to an end.
    for (int page = 0; page < 3 && !query.empty(); ++page) {
        Reply r = get(svc.url(), query);
        ASSERT_EQ(r.status, 200) << r.text;
        for (const json& row : r.body["results"]) seen.insert(row["id"].get<std::int64_t>());
        // A null cursor marks the last page; otherwise it becomes the before_id of the next
        // request.
        query = r.body["next_before_id"].is_null()
                    ? ""
                    : "/api/v1/results?limit=1000&before_id=" +
                          std::to_string(r.body["next_before_id"].get<std::int64_t>());
    }
    // Ids collect in a set, so rows delivered twice cannot make up for rows left out.
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kResults));
    EXPECT_TRUE(query.empty()) << "more pages than results";
    // One above the largest page is refused, not quietly cut down to 1,000.
    EXPECT_EQ(get(svc.url(), "/api/v1/results?limit=1001").status, 400);

    httplib::Client c(svc.url());
    auto board = c.Get("/");
    ASSERT_TRUE(board);
    EXPECT_NE(board->body.find("among the " + terminal::formatNumber(kResults) + " "),
              std::string::npos);
    // The set is sorted, so its first id is the smallest, that of the oldest result. The closing
    // quote keeps /results/1 from matching /results/10.
    EXPECT_NE(board->body.find("/results/" + std::to_string(*seen.begin()) + "\""),
              std::string::npos)
        << "the oldest result holds the best score";
}

// Submits four results, reads back the scores the service stored, works out the expected ranking
// from them and then looks for that ranking in the page as Chromium built it.
TEST(ServeLeaderboard, ChromiumShowsTheBestMedianOfEachGraphicsDevice) {
    testkit::ScratchDir dir("leaderboard");
    ServeProcess svc(
        {"--db", testsupport::freshDatabase("sqlite", dir), "--keys", QUINTORA_TEST_KEYS},
        dir.path());
    // Three graphics devices, one of them beside two processors, one processor
    // beside two devices; the slower the simulated kernel, the lower the score.
    struct Machine {
        std::string processor, device;
        int launchMicros;
    } machines[] = {{"Alpha 9000", "Vega 9", 800},
                    {"Beta 500", "Iris 5", 400},
                    {"Gamma 42", "Vega 9", 100},
                    {"Alpha 9000", "Arc 42", 200}};
    std::map<std::int64_t, std::string> deviceOf;
    for (const Machine& m : machines) {
        store::Challenge c = newChallenge(svc.url());
        result::Document doc =
            testsupport::gpuDocument(c, 1, m.processor, m.launchMicros, m.device);
        Reply saved = submit(svc.url(), c.id, doc);
        ASSERT_EQ(saved.status, 201) << saved.text;
        // Remembers which device each id was submitted for, so that the listing's rows can be
        // sorted by device below.
        deviceOf[saved.body["id"].get<std::int64_t>()] = m.device;
    }
    // The scores as the service stored them (a loaded machine may stretch the
    // kernels' times), so the expected order is the stored figures'.
    std::map<std::string, double> best;
    const Reply listed = get(svc.url(), "/api/v1/results?limit=10");
    for (const auto& r : listed.body["results"]) {
        // A device seen for the first time starts at 0. Vega 9 has two results and keeps the
        // higher of its medians; at() throws if the listing holds an id this test did not submit.
        double& b = best[deviceOf.at(r["id"].get<std::int64_t>())];
        b = std::max(b, r["medians"]["gpu"].get<double>());
    }
    ASSERT_EQ(best.size(), 3u);
    std::vector<std::pair<double, std::string>> order;
    for (const auto& [device, median] : best) order.emplace_back(median, device);
    // Sorting through reverse iterators puts the highest median first; the device's name would
    // decide between equal ones.
    std::sort(order.rbegin(), order.rend());

    testsupport::Browser b = testsupport::openInChromium(svc.url() + "/", dir.path());
    std::ifstream png(b.screenshot, std::ios::binary);
    std::string head(8, '\0');
    png.read(head.data(), 8);
    // The eight bytes that open a PNG file. The buffer starts as zeros, so a screenshot that is
    // absent or empty fails here.
    EXPECT_EQ(head, "\x89PNG\r\n\x1a\n");
    // One chart: only the graphics measurement has results. The devices best
    // first, each with its best figure as the terminal writes numbers, in the
    // table and on the chart's bar; no processor named.
    std::size_t charts = 0;
    for (std::size_t at = b.dom.find("<figure class=\"chart\""); at != std::string::npos;
         at = b.dom.find("<figure class=\"chart\"", at + 1)) {
        ++charts;
    }
    EXPECT_EQ(charts, 1u) << b.dom;
    std::size_t previous = 0;
    for (const auto& [median, device] : order) {
        const std::size_t at = b.dom.find(device);
        ASSERT_NE(at, std::string::npos) << device << b.dom;
        // Compares where each device's name first appears: a page that lists them in another order
        // finds a later name ahead of `previous`.
        EXPECT_LT(previous, at) << device;
        previous = at;
        const std::string figure = terminal::formatNumber(median);
        const std::size_t bar = b.dom.find(figure, at);
        ASSERT_NE(bar, std::string::npos) << figure;
        // A second search, starting after the first hit, so one printed figure cannot count for
        // both the table and the bar.
        EXPECT_NE(b.dom.find(figure, bar + 1), std::string::npos) << figure;
    }
    // The listing is by graphics device, so a processor's name in the page would mean that results
    // were grouped or labelled by the wrong part.
    for (const char* processor : {"Alpha 9000", "Beta 500", "Gamma 42"}) {
        EXPECT_EQ(b.dom.find(processor), std::string::npos) << processor;
    }
}

TEST(ServeTls, ServesHttpsWithTheGivenCertificate) {
    testkit::ScratchDir dir("tls");
    std::string cert = dir / "cert.pem", key = dir / "key.pem";
    // A self-signed certificate, valid for a day. The address is given as an alternative name of
    // type IP because the clients connect to an IP address and check it, and -nodes leaves the key
    // without a passphrase to ask for.
    auto made = platform::runProcess({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048",
                                      "-nodes", "-days", "1", "-subj", "/CN=127.0.0.1", "-addext",
                                      "subjectAltName=IP:127.0.0.1", "-keyout", key, "-out", cert});
    ASSERT_EQ(made.exitStatus, 0) << made.err;
    ServeProcess svc({"--db", testsupport::freshDatabase("sqlite", dir), "--keys",
                      QUINTORA_TEST_KEYS, "--tls-cert", cert, "--tls-key", key},
                     dir.path());
    ASSERT_TRUE(svc.url().starts_with("https://"));
    httplib::Client trusting(svc.url());
    // Being self-signed, the certificate is its own authority, so naming it here is enough for
    // this client to accept it.
    trusting.set_ca_cert_path(cert);
    auto r = trusting.Post("/api/v1/challenges");
    ASSERT_TRUE(r) << httplib::to_string(r.error());
    EXPECT_EQ(r->status, 201);
    // A client that does not know the certificate refuses the connection.
    httplib::Client stranger(svc.url());
    // The path names a file that this test never creates, so the client has no authority that
    // vouches for the service.
    stranger.set_ca_cert_path(dir / "cert-nobody-trusts.pem");
    EXPECT_FALSE(stranger.Post("/api/v1/challenges"));
    // quintora's own client trusts the system's authorities, or SSL_CERT_FILE's.
    EXPECT_THROW(Client(svc.url()).requestChallenge(), ClientError);
    ::setenv("SSL_CERT_FILE", cert.c_str(), 1);
    // The client is constructed after the variable is set. The variable holds for the whole
    // process, so it is taken back right after, before other tests run.
    EXPECT_EQ(Client(svc.url()).requestChallenge().nonce.size(), kNonceLength);
    ::unsetenv("SSL_CERT_FILE");
}

TEST(ServeCommandLine, BadStartsSayWhy) {
    testkit::ScratchDir dir("serve-usage");
    // The slash binds tighter than the plus, so the path is put together first and the prefix set
    // before it.
    std::string db = "sqlite:" + dir / "r.db";
    // Status 2 stands for a command line that is wrong in itself and 1 for a start that failed
    // later, as with the unreachable database in the last case. `says` is the part of the message
    // that points the user to the fault.
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string says;
    } cases[] = {
        {{"serve"}, 2, "--db"},
        {{"serve", "--db", db, "--listen", "127.0.0.1"}, 2, "HOST:PORT"},
        {{"serve", "--db", db, "--listen", "127.0.0.1:70000"}, 2, "port"},
        {{"serve", "--db", db, "--metrics-listen", "127.0.0.1"},
         2,
         "--metrics-listen: expected HOST:PORT"},
        {{"serve", "--db", db, "--metrics-listen", "[::1]:x"}, 2, "--metrics-listen: the port"},
        {{"serve", "--db", db, "--max-runs", "101"}, 2, "--max-runs"},
        {{"serve", "--db", db, "--admin-token-sha256", "abc"}, 2, "64 hex digits"},
        {{"serve", "--db", db, "--tls-cert", QUINTORA_TEST_KEYS}, 2, "go together"},
        {{"serve", "--db", "postgresql://nobody@127.0.0.1:1/none"},
         1,
         "cannot connect to PostgreSQL"},
    };
    for (const Case& k : cases) {
        testsupport::Finished f = testsupport::runQuintora(k.args, dir.path());
        EXPECT_EQ(f.status, k.status) << k.args.back() << ": " << f.output;
        EXPECT_NE(f.output.find(k.says), std::string::npos) << k.args.back() << ": " << f.output;
    }
}

TEST(ServeCommandLine, RefusesATakenPortAndANewerDatabase) {
    testkit::ScratchDir dir("serve-start");
    std::string db = "sqlite:" + dir / "r.db";
    // Holds its port until the end of the test, so both starts below meet a taken one.
    ServeProcess first({"--db", db, "--keys", QUINTORA_TEST_KEYS}, dir.path());
    // --listen takes HOST:PORT, so the scheme is cut off the service's URL.
    std::string address = first.url().substr(std::string("http://").size());
    testsupport::Finished second = testsupport::runQuintora(
        {"serve", "--db", db, "--keys", QUINTORA_TEST_KEYS, "--listen", address}, dir.path());
    EXPECT_EQ(second.status, 1) << second.output;
    EXPECT_NE(second.output.find("cannot listen on " + address), std::string::npos)
        << second.output;
    // The metrics listener's port taken fails the start too, before it listens at all.
    testsupport::Finished metrics =
        testsupport::runQuintora({"serve", "--db", db, "--keys", QUINTORA_TEST_KEYS, "--listen",
                                  "127.0.0.1:0", "--metrics-listen", address},
                                 dir.path());
    EXPECT_EQ(metrics.status, 1) << metrics.output;
    EXPECT_NE(metrics.output.find("cannot listen on " + address), std::string::npos)
        << metrics.output;
    // No listener may be announced when the other cannot be had. "cannot listen on" does not
    // contain "listening on", so the refusal itself does not trip this check.
    EXPECT_EQ(metrics.output.find("listening on"), std::string::npos) << metrics.output;

    std::string newer = dir / "newer.db";
    // Marks a new database with a version one above the newest this build knows, as a later
    // release would leave it. The temporary closes the file before the service is started on it.
    store::openSqlite(newer)->setSchemaVersion(store::currentSchemaVersion() + 1);
    testsupport::Finished refused =
        testsupport::runQuintora({"serve", "--db", "sqlite:" + newer}, dir.path());
    EXPECT_EQ(refused.status, 1);
    // The message must say that the database comes from a newer release, which tells the user to
    // update the program and not to suspect the file.
    EXPECT_NE(refused.output.find("newer quintora"), std::string::npos) << refused.output;
}

}  // namespace
}  // namespace quintora::service
