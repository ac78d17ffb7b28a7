#pragma once
// The results service's protocol, shared by the service and its client: the
// checksum of every run under a challenge, the challenge and submission bodies,
// and the refusals with their HTTP status.
//
//   POST /api/v1/challenges -> {"id", "nonce", "expires_at", "max_runs"}
//   POST /api/v1/results    <- {"challenge": ID, "result": <the runner's JSON>}
//                           -> {"id": N, "path": "/results/N"}
//   a refusal               -> {"error": REASON, "message": TEXT} with a 4xx status

#include <cstdint>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>

#include "result/model.h"
#include "store/store.h"

namespace quintora::service {

inline constexpr std::size_t kNonceLength = 32;
// The most runs per measurement a challenge may allow. It keeps every checksum
// within the modules' limits of 11 to 99 bytes: the longest, for cpu.argon2 and
// index 99, is 32 + 1 + 10 + 1 + 2 = 46 bytes; the shortest 32 + 1 + 3 + 1 + 1 = 38.
inline constexpr int kMaxRunsLimit = 100;

// The checksum the module is given for run `index` (0-based) of a measurement:
// NONCE "." MEASUREMENT "." INDEX in decimal, e.g. "Q3...x9.cpu.int.0".
std::string runChecksum(std::string_view nonce, std::string_view measurement, int index);

// 32 characters of letters and digits from the system's secure random source;
// nothing a module's command line could take for an option.
std::string newNonce();
// A challenge's id: random too, so that nobody redeems a challenge they were not given.
std::string newChallengeId();

// Unix seconds as ISO 8601 in UTC, and back; the second throws ProtocolError.
std::int64_t unixSecondsOf(std::string_view isoUtc);

// A body of the service that the client cannot read.
class ProtocolError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

nlohmann::json challengeJson(const store::Challenge& challenge);
// The client's reading of challengeJson (no creation time); throws ProtocolError.
store::Challenge challengeFromJson(const nlohmann::json& json);

// Why the service turns a request down; each has one HTTP status.
enum class Reason {
    malformedJson,             // 400: the body is not JSON
    notSchema,                 // 400: JSON, but not a submission of a result document
    badRequest,                // 400: a query parameter or path that makes no sense
    unauthorized,              // 401: no or a wrong admin token
    deletionDisabled,          // 403: the service was started without an admin token
    notFound,                  // 404: no such result or page
    unknownChallenge,          // 404
    usedChallenge,             // 409: redeemed before (a replay, or the loser of a race)
    expiredChallenge,          // 410
    bodyTooLarge,              // 413
    noRuns,                    // 422: the document holds no run at all
    repeatedMeasurement,       // 422: a measurement appears twice
    runIndexOutOfRange,        // 422: an index at or above the challenge's max_runs
    repeatedRunIndex,          // 422
    otherChecksum,             // 422: a run under a checksum that is not its own
    otherMeasurementChecksum,  // 422: a run under another measurement's checksum
    lineNotVerified,           // 422: a line that fails verification with the service's keys
    tooManyRequests,           // 429: over the client's challenge rate; see Retry-After
    internalError,             // 500: a fault of the service; the details go to its log
    databaseUnavailable,       // 503: the database cannot be reached or refused the request
    overloaded,                // 503: the service holds as many connections as it may
};

int httpStatus(Reason reason);
std::string_view reasonName(Reason reason);  // "used_challenge", ...

// A refusal on its way to the response; `retryAfterSeconds` > 0 becomes a
// Retry-After header. The message often repeats the client's bytes: it is kept
// with every control character and byte outside UTF-8 as a visible escape, so
// that it can go into JSON, a page or a log line as it is.
class Refused : public std::runtime_error {
public:
    Refused(Reason reason, std::string_view message, int retryAfterSeconds = 0);
    Reason reason() const { return reason_; }
    int retryAfterSeconds() const { return retryAfter_; }

private:
    Reason reason_;
    int retryAfter_;
};

nlohmann::json refusalJson(Reason reason, std::string_view message);

struct Submission {
    std::string challengeId;
    result::Document document;
};

std::string submissionText(const std::string& challengeId, const result::Document& document);
// Throws Refused (malformedJson, notSchema) naming the fault.
Submission parseSubmission(std::string_view body);

}  // namespace quintora::service
