#include "service/service.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>

#include "result/json.h"
#include "seal/crypto.h"
#include "service/leaderboard.h"
#include "service/pages.h"
#include "service/protocol.h"
#include "service/submission.h"

namespace quintora::service {
namespace {

using nlohmann::json;

// The cached leaderboard is rebuilt at the latest after this many seconds, for
// results that other services on the same database saved...
constexpr double kLeaderboardStaleSeconds = 10;
// ... and after a change at most this often: at 100,000 results a build takes
// about 90 ms, and under a steady stream of results a rebuild after each one
// kept a request building most of the time.
constexpr double kLeaderboardRebuildSeconds = 1;
// Expired challenges are deleted once they are this old, so that a late
// submission is still told that its challenge expired rather than unknown...
constexpr double kPurgeGraceSeconds = 60 * 60;
// ... at most this often, at most this many at a time: issuing stays quick.
// A purge takes twice as many as were issued since the one before, if that is
// more: the purge outpaces any rate of issuing, and the table stays bounded.
constexpr double kPurgeIntervalSeconds = 60;
constexpr std::int64_t kPurgeBatch = 1'000;
// The store takes the batch as an int; ten million is hours of any real rate.
constexpr std::int64_t kMaxPurgeBatch = 10'000'000;
constexpr int kDefaultListLimit = 20;
constexpr int kMaxListLimit = 1'000;

// A positive decimal id, or nullopt for anything else.
std::optional<std::int64_t> idOf(std::string_view text) {
    std::int64_t id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Empty text already fails in from_chars, so text[0] is read only where there is a character.
    // "12x" stops before the end and gives nullopt, as do "0", "-3" and a number beyond 64 bits.
    if (ec != std::errc{} || end != text.data() + text.size() || id <= 0 || text[0] == '+') {
        return std::nullopt;
    }
    return id;
}

// Text that is no id is answered like an id without a result: not found, rather than a bad
// request.
std::int64_t resultIdOf(std::string_view text) {
    std::optional<std::int64_t> id = idOf(text);
    if (!id) throw Refused(Reason::notFound, "no result '" + std::string(text) + "'");
    return *id;
}

std::string resultPath(std::int64_t id) {
    return "/results/" + std::to_string(id);
}

// Parameters of other names are ignored. A bad value is refused instead of being replaced by the
// default.
store::Filter filterOf(const Query& q) {
    store::Filter f;
    f.limit = kDefaultListLimit;
    if (auto it = q.find("measurement"); it != q.end()) {
        if (!result::findMeasurement(it->second)) {
            throw Refused(Reason::badRequest, "no measurement '" + it->second + "'");
        }
        f.measurement = it->second;
    }
    if (auto it = q.find("processor_model"); it != q.end()) f.processorModel = it->second;
    if (auto it = q.find("limit"); it != q.end()) {
        std::optional<std::int64_t> limit = idOf(it->second);
        // idOf has turned down 0 and less, so what passes is 1 to 1'000 and fits the int below.
        if (!limit || *limit > kMaxListLimit) {
            throw Refused(Reason::badRequest,
                          "limit: expected 1 to " + std::to_string(kMaxListLimit));
        }
        f.limit = static_cast<int>(*limit);
    }
    if (auto it = q.find("before_id"); it != q.end()) {
        f.beforeId = idOf(it->second);
        if (!f.beforeId) throw Refused(Reason::badRequest, "before_id: expected a result id");
    }
    return f;
}

json listedWithPath(const result::Listed& r) {
    json j = result::listedJson(r);
    j["path"] = resultPath(r.id);
    return j;
}

Reply jsonReply(int status, const json& body) {
    return {status, "application/json", body.dump(), {}};
}

Reply htmlReply(std::string body) {
    return {200, "text/html; charset=utf-8", std::move(body), {}};
}

}  // namespace

// Seconds with their fraction: the rate limit and the page's age use it, while now() drops it.
Clock systemClock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
}

// Members are initialised in the order the header declares them: settings_ before the pool and the
// limit that read it, pool_ before commits_ that is given it. The parameter is moved from, so the
// later ones must read settings_.
Service::Service(Settings settings, Observer& observer)
    : settings_(std::move(settings)),
      observer_(observer),
      pool_(settings_.database, settings_.connections, observer),
      commits_(pool_),
      challengeLimit_(settings_.challengesPerMinute) {}

std::int64_t Service::now() const {
    return static_cast<std::int64_t>(std::floor(settings_.clock()));
}

Reply Service::createChallenge(std::string_view client) {
    if (double wait = challengeLimit_.take(client, settings_.clock()); wait > 0) {
        throw Refused(Reason::tooManyRequests, "too many challenges from " + std::string(client),
                      static_cast<int>(std::ceil(wait)));
    }
    store::Challenge c;
    c.id = newChallengeId();
    c.nonce = newNonce();
    c.createdAt = now();
    c.expiresAt = c.createdAt + settings_.challengeTtlSeconds;
    c.maxRuns = settings_.maxRuns;
    pool_.write([&](store::Store& s) {
        s.addChallenge(c);
        return 0;
    });
    issued_.add(c);
    observer_.challenges(ChallengeEvent::issued, 1);
    ++issuedSincePurge_;
    purgeIfDue(c.createdAt);
    return jsonReply(201, challengeJson(c));
}

void Service::purgeIfDue(std::int64_t now) {
    std::int64_t due = nextPurge_.load();
    if (now < due || !nextPurge_.compare_exchange_strong(due, now + kPurgeIntervalSeconds)) {
        return;  // not yet, or another request purges
    }
    auto before = now - static_cast<std::int64_t>(kPurgeGraceSeconds);
    const int batch = static_cast<int>(
        std::clamp(2 * issuedSincePurge_.exchange(0), kPurgeBatch, kMaxPurgeBatch));
    std::int64_t purged =
        pool_.write([&](store::Store& s) { return s.purgeChallenges(before, batch); });
    if (purged > 0) observer_.challenges(ChallengeEvent::purged, purged);
}

Reply Service::submit(std::string_view body) {
    try {
        return redeem(body);
    } catch (const Refused& e) {
        observer_.submissionRefused(reasonName(e.reason()));
        if (e.reason() == Reason::expiredChallenge) {
            observer_.challenges(ChallengeEvent::expired, 1);
        }
        throw;
    }
}

// An expired one is read from the database, which says whether it was purged.
std::optional<store::Challenge> Service::challengeFor(const std::string& id, std::int64_t now) {
    if (auto c = issued_.find(id); c && now < c->expiresAt) return c;
    return pool_.with([&](store::Store& s) { return s.challenge(id); });
}

Reply Service::redeem(std::string_view body) {
    Submission sub = parseSubmission(body);
    const std::int64_t now = this->now();
    auto c = challengeFor(sub.challengeId, now);
    if (!c) throw Refused(Reason::unknownChallenge, "no such challenge");
    if (now >= c->expiresAt) {
        throw Refused(Reason::expiredChallenge,
                      "the challenge expired at " + result::isoUtc(c->expiresAt));
    }
    Accepted accepted = acceptSubmission(std::move(sub.document), *c, settings_.keys);
    // The challenge is checked again in the transaction that uses it up: of two
    // submissions racing for it, exactly one is saved.
    store::Redeemed saved = commits_.redeem(c->id, now, store::prepare(accepted.asJson));
    switch (saved.outcome) {
        case store::Redeem::saved:
            observer_.challenges(ChallengeEvent::redeemed, 1);
            ++generation_;
            break;
        case store::Redeem::savedBefore:  // acknowledged again, counted once
            break;
        case store::Redeem::unknown:
            throw Refused(Reason::unknownChallenge, "no such challenge");
        case store::Redeem::expired:
            throw Refused(Reason::expiredChallenge, "the challenge expired");
        case store::Redeem::used:
            throw Refused(Reason::usedChallenge, "the challenge was used before");
    }
    observer_.submissionAccepted();
    Reply r = jsonReply(201, {{"id", saved.id}, {"path", resultPath(saved.id)}});
    r.headers.emplace_back("Location", resultPath(saved.id));
    return r;
}

Reply Service::list(const Query& query) {
    store::Filter filter = filterOf(query);
    auto rows = pool_.with([&](store::Store& s) { return s.list(filter); });
    json results = json::array();
    for (const result::Listed& r : rows) results.push_back(listedWithPath(r));
    // A full page is taken to mean that more may follow. With limit 20 and exactly 20 results the
    // next page is empty and ends with null. A limit is at least 1, so a full page has a last row.
    bool more = static_cast<int>(rows.size()) == filter.limit;
    return jsonReply(200, {{"results", results},
                           {"next_before_id", more ? json(rows.back().id) : json(nullptr)}});
}

Reply Service::get(std::string_view idText) {
    std::int64_t id = resultIdOf(idText);
    auto doc = pool_.with([&](store::Store& s) { return s.load(id); });
    if (!doc) throw Refused(Reason::notFound, "no result " + std::to_string(id));
    return {200, "application/json", result::toJsonText(*doc), {}};
}

bool Service::authorized(std::string_view authorization) const {
    constexpr std::string_view kScheme = "Bearer ";
    // Nothing after the scheme means no token.
    if (authorization.size() <= kScheme.size()) return false;
    std::string scheme(authorization.substr(0, kScheme.size()));
    // The scheme matches in upper or lower case, the token only exactly. tolower needs a
    // non-negative value, hence the cast.
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "bearer ") return false;
    std::string digest = seal::sha256(authorization.substr(kScheme.size()));
    return seal::equalInConstantTime(digest, settings_.adminTokenSha256);
}

Reply Service::remove(std::string_view idText, std::string_view authorization) {
    // The order matters: a caller without the token is refused before the id is looked at, and so
    // does not learn which results exist.
    if (settings_.adminTokenSha256.empty()) {
        throw Refused(Reason::deletionDisabled,
                      "deleting is disabled: the service was started without an admin token");
    }
    if (!authorized(authorization)) {
        throw Refused(Reason::unauthorized, "expected Authorization: Bearer ADMIN-TOKEN");
    }
    std::int64_t id = resultIdOf(idText);
    if (!pool_.write([&](store::Store& s) { return s.remove(id); })) {
        throw Refused(Reason::notFound, "no result " + std::to_string(id));
    }
    ++generation_;
    return {204, "application/json", "", {}};
}

Reply Service::leaderboard(std::string_view ifNoneMatch) {
    std::shared_ptr<const CachedPage> page = currentLeaderboard();
    Reply r = ifNoneMatch == page->etag ? Reply{304, "text/html; charset=utf-8", "", {}}
                                        : htmlReply(page->body);
    // Sent with a 304 as well as with a 200.
    r.headers.emplace_back("ETag", page->etag);
    // Cached, but asked again each time: the page changes with every result.
    r.headers.emplace_back("Cache-Control", "no-cache");
    return r;
}

std::shared_ptr<const Service::CachedPage> Service::currentLeaderboard() {
    auto fresh = [&](const std::shared_ptr<const CachedPage>& p) {
        if (!p) return false;
        const double age = settings_.clock() - p->builtAt;
        return age < kLeaderboardRebuildSeconds ||
               (p->generation == generation_.load() && age < kLeaderboardStaleSeconds);
    };
    std::shared_ptr<const CachedPage> cached = cachedLeaderboard();
    if (fresh(cached)) return cached;
    // One request builds it. The others serve the page it replaces meanwhile,
    // or, before the first page, wait for its page instead of building their own.
    std::unique_lock building(building_, std::defer_lock);
    if (!cached) {
        building.lock();
    } else if (!building.try_lock()) {
        return cached;
    }
    if (cached = cachedLeaderboard(); fresh(cached)) return cached;
    auto page = std::make_shared<CachedPage>();
    page->generation = generation_.load();
    page->builtAt = settings_.clock();
    page->body = buildLeaderboard();
    page->etag = "\"" + seal::hexText(seal::sha256(page->body)).substr(0, 32) + "\"";
    std::lock_guard lock(pageMutex_);
    leaderboard_ = page;
    return page;
}

// Hands out a shared pointer copied under the lock, so a page in use outlives its replacement.
std::shared_ptr<const Service::CachedPage> Service::cachedLeaderboard() {
    std::lock_guard lock(pageMutex_);
    return leaderboard_;
}

std::string Service::buildLeaderboard() {
    // Only the verified results are ranked, so only they are counted as considered.
    auto [best, considered] = pool_.with([&](store::Store& s) {
        return std::pair(s.bestByProcessor(), s.count(store::Trust::verified));
    });
    return leaderboardPage(service::leaderboard(best), static_cast<std::size_t>(considered));
}

Reply Service::resultPage(std::string_view idText) {
    std::int64_t id = resultIdOf(idText);
    auto doc = pool_.with([&](store::Store& s) { return s.load(id); });
    if (!doc) throw Refused(Reason::notFound, "no result " + std::to_string(id));
    // Qualified, because the plain name would find this method and not the free function.
    return htmlReply(service::resultPage(id, *doc));
}

Reply Service::health() {
    // A database fault throws here, so "ok" is said only after the database answered.
    pool_.with([](store::Store& s) { return s.connection().query("SELECT 1").size(); });
    return jsonReply(200, {{"status", "ok"}});
}

std::vector<prometheus::MetricFamily> Service::fleetMetrics() {
    return pool_.with([this](store::Store& s) { return fleet_.collect(s); });
}

}  // namespace quintora::service
