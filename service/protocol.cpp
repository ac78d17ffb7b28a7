/*
 * Makes and reads the JSON of challenges, submissions and refusals. A challenge gets a random id
 * and nonce, and each run's checksum ties its measurement and index to that nonce. A submission is
 * written as an object of the challenge's id and the result, and parsing it either yields both or
 * throws Refused with a Reason. Status codes and names for reasons come from one constant table,
 * so a reply's two halves agree. Nothing here keeps state between calls.
 */
#include "service/protocol.h"

#include <ctime>

#include "result/json.h"
#include "result/validation.h"
#include "seal/secure_random.h"
#include "terminal/visible.h"

namespace quintora::service {
namespace {

using nlohmann::json;

constexpr std::string_view kAlphanumeric =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";

struct ReasonInfo {
    Reason reason;
    int status;
    std::string_view name;
};

// Several reasons share a status, such as the two with 404, so the name is what tells them apart.
// A new Reason needs a row here.
constexpr ReasonInfo kReasons[] = {
    {Reason::malformedJson, 400, "malformed_json"},
    {Reason::notSchema, 400, "not_schema"},
    {Reason::badRequest, 400, "bad_request"},
    {Reason::unauthorized, 401, "unauthorized"},
    {Reason::deletionDisabled, 403, "deletion_disabled"},
    {Reason::notFound, 404, "not_found"},
    {Reason::unknownChallenge, 404, "unknown_challenge"},
    {Reason::usedChallenge, 409, "used_challenge"},
    {Reason::expiredChallenge, 410, "expired_challenge"},
    {Reason::bodyTooLarge, 413, "body_too_large"},
    {Reason::noRuns, 422, "no_runs"},
    {Reason::repeatedMeasurement, 422, "repeated_measurement"},
    {Reason::runIndexOutOfRange, 422, "run_index_out_of_range"},
    {Reason::repeatedRunIndex, 422, "repeated_run_index"},
    {Reason::otherChecksum, 422, "other_checksum"},
    {Reason::otherMeasurementChecksum, 422, "other_measurement_checksum"},
    {Reason::lineNotVerified, 422, "line_not_verified"},
    {Reason::tooManyRequests, 429, "too_many_requests"},
    {Reason::internalError, 500, "internal_error"},
    {Reason::databaseUnavailable, 503, "database_unavailable"},
    {Reason::overloaded, 503, "overloaded"},
};

const ReasonInfo& infoOf(Reason reason) {
    for (const ReasonInfo& info : kReasons) {
        if (info.reason == reason) return info;
    }
    // Reached only for a Reason without a row, which is then reported as the first one,
    // malformed_json with 400.
    return kReasons[0];
}

}  // namespace

// Joins the parts with dots: nonce N, "cpu.int" and 3 give "N.cpu.int.3". Measurement names may
// hold dots themselves, but a nonce from newNonce has none and the index is digits, so the first
// and last dots still mark the parts.
std::string runChecksum(std::string_view nonce, std::string_view measurement, int index) {
    std::string checksum(nonce);
    checksum += '.';
    checksum += measurement;
    checksum += '.';
    checksum += std::to_string(index);
    return checksum;
}

std::string newNonce() {
    return randomText(kNonceLength, kAlphanumeric);
}

std::string newChallengeId() {
    return randomText(24, kAlphanumeric);
}

std::int64_t unixSecondsOf(std::string_view iso) {
    std::tm utc{};
    std::string text(iso);
    // The end pointer must be at the terminator, or text after the Z would be accepted. timegm
    // then reads the fields as UTC whatever the local time zone: "1970-01-02T00:00:00Z" gives
    // 86400.
    const char* end = strptime(text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc);
    if (end == nullptr || *end != '\0') throw ProtocolError("not an ISO 8601 UTC time: " + text);
    return static_cast<std::int64_t>(timegm(&utc));
}

json challengeJson(const store::Challenge& c) {
    return {{"id", c.id},
            {"nonce", c.nonce},
            {"expires_at", result::isoUtc(c.expiresAt)},
            {"max_runs", c.maxRuns}};
}

store::Challenge challengeFromJson(const json& j) {
    try {
        store::Challenge c;
        c.id = j.at("id").get<std::string>();
        c.nonce = j.at("nonce").get<std::string>();
        c.expiresAt = unixSecondsOf(j.at("expires_at").get<std::string>());
        c.maxRuns = j.at("max_runs").get<int>();
        // Checked on reading, so a caller never gets a challenge with a nonce of another length or
        // a run limit outside 1 to kMaxRunsLimit.
        if (c.nonce.size() != kNonceLength || c.maxRuns < 1 || c.maxRuns > kMaxRunsLimit) {
            throw ProtocolError("a challenge outside the protocol's limits");
        }
        return c;
    } catch (const json::exception& e) {
        throw ProtocolError(std::string("not a challenge: ") + e.what());
    }
}

int httpStatus(Reason reason) {
    return infoOf(reason).status;
}

std::string_view reasonName(Reason reason) {
    return infoOf(reason).name;
}

Refused::Refused(Reason reason, std::string_view message, int retryAfterSeconds)
    : std::runtime_error(terminal::visible(message)),
      reason_(reason),
      retryAfter_(retryAfterSeconds) {}

json refusalJson(Reason reason, std::string_view message) {
    return {{"error", reasonName(reason)}, {"message", message}};
}

std::string submissionText(const std::string& challengeId, const result::Document& document) {
    return json{{"challenge", challengeId}, {"result", result::toJson(document)}}.dump();
}

Submission parseSubmission(std::string_view body) {
    // Depth is checked on the raw text before anything builds or walks the tree, so a body nested
    // too deep is refused as not_schema even if it is also invalid JSON.
    if (result::nestsDeeperThan(body, result::kMaxNesting)) {
        throw Refused(Reason::notSchema,
                      "nested deeper than " + std::to_string(result::kMaxNesting) + " levels");
    }
    json j = json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) throw Refused(Reason::malformedJson, "the body is not valid JSON");
    // Size two plus both names present means no other member can be there.
    if (!j.is_object() || j.size() != 2 || !j.contains("challenge") || !j.contains("result") ||
        !j["challenge"].is_string()) {
        throw Refused(Reason::notSchema,
                      "expected an object with exactly \"challenge\" (a string) and \"result\"");
    }
    try {
        // This needs the raw body: the parsed object holds one value per name, so a repeated
        // member can no longer be seen in it.
        result::refuseRepeatedMembers(body);
        return {j["challenge"].get<std::string>(), result::fromJson(j["result"])};
    } catch (const result::FormatError& e) {
        throw Refused(Reason::notSchema, std::string("result: ") + e.what());
    }
}

}  // namespace quintora::service
