// The protocol's fixed points: the checksum formula and its limits, the
// challenge body, and the submission parser's refusals.
#include "service/protocol.h"

#include <gtest/gtest.h>

#include <set>

#include "result/json.h"
#include "service/router.h"
#include "testing/service/documents.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

// Pins down what the service and its client have to agree on, with no network and no database: the
// tests call the protocol functions directly, and go through the router's refusalReply where a
// refusal has to be seen as a finished response. Each test builds its own input from fresh nonces
// or the sample document and shares no state with the others. The parser test first has a good
// body accepted and then derives faulty ones from the same document, so that a refusal comes from
// the change and not from the document.
TEST(Protocol, ChecksumIsNonceMeasurementAndIndex) {
    EXPECT_EQ(runChecksum("N0nce", "cpu.int", 0), "N0nce.cpu.int.0");
    EXPECT_EQ(runChecksum("N0nce", "disk", 12), "N0nce.disk.12");
}

// Walks the catalogue, so a measurement added with too long a name fails here. With a 32-character
// nonce and a two-digit index, a name may have up to 99 - 32 - 1 - 1 - 2 = 63 characters.
TEST(Protocol, EveryChecksumFitsEveryModulesLimits) {
    const std::string nonce = newNonce();
    for (const result::MeasurementSpec& m : result::catalogue()) {
        // The two ends of the index range suffice, as only the number of digits varies: cpu.int
        // gives 32 + 1 + 7 + 1 + 1 = 42 bytes at index 0 and 43 at index 99.
        for (int index : {0, kMaxRunsLimit - 1}) {
            std::size_t length = runChecksum(nonce, m.name, index).size();
            EXPECT_GE(length, 11u) << m.name << " " << index;
            EXPECT_LE(length, 99u) << m.name << " " << index;
        }
    }
}

TEST(Protocol, NoncesAreFreshLettersAndDigits) {
    // Nonces and challenge ids go into one set: 100 rounds add two strings each, so a repeat
    // within either kind or between them leaves fewer than 200.
    std::set<std::string> seen;
    for (int i = 0; i < 100; ++i) {
        std::string nonce = newNonce();
        EXPECT_EQ(nonce.size(), kNonceLength);
        EXPECT_EQ(nonce.find_first_not_of(
                      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789"),
                  std::string::npos);
        seen.insert(nonce);
        seen.insert(newChallengeId());
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Protocol, ChallengeRoundTrips) {
    // The expiry lies 1,800 seconds after the creation time, 22:13:20 plus half an hour, which
    // gives the 22:43:20 expected below.
    store::Challenge c{"id-1", newNonce(), 1'700'000'000, 1'700'001'800, 6};
    nlohmann::json j = challengeJson(c);
    EXPECT_EQ(j["expires_at"], "2023-11-14T22:43:20Z");
    store::Challenge back = challengeFromJson(j);
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.nonce, c.nonce);
    EXPECT_EQ(back.expiresAt, c.expiresAt);
    EXPECT_EQ(back.maxRuns, 6);
    // 101 is a well-formed number but one past the limit, so the reader has to check the range and
    // not just the type.
    j["max_runs"] = kMaxRunsLimit + 1;
    EXPECT_THROW(challengeFromJson(j), ProtocolError);
    // A wrong type and absent members must surface as ProtocolError too, not as the JSON library's
    // own exception.
    EXPECT_THROW(challengeFromJson(nlohmann::json{{"id", 1}}), ProtocolError);
}

// Each refusal as clients see it: its status and its name, in the reply.
TEST(Protocol, EachRefusalHasItsStatusAndName) {
    struct Case {
        Reason reason;
        int status;
        std::string_view name;
    } cases[] = {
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
    // Enumerators count from 0, so the last one's value plus 1 is the number of reasons, 21 here.
    // A reason inserted without a row above fails this line; that holds only while overloaded
    // stays last in the enum.
    ASSERT_EQ(std::size(cases), static_cast<std::size_t>(Reason::overloaded) + 1);
    for (const Case& c : cases) {
        EXPECT_EQ(httpStatus(c.reason), c.status) << c.name;
        EXPECT_EQ(reasonName(c.reason), c.name);
        // The path starts with /api/, so the reply is JSON and can be parsed below; elsewhere it
        // would be an HTML page.
        Reply r = refusalReply("/api/v1/results", c.reason, "m");
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(nlohmann::json::parse(r.body)["error"], c.name);
    }
}

// A refusal's message often repeats the client's bytes: what JSON, a page or a
// log line cannot carry as it is arrives as a visible escape.
TEST(Protocol, ARefusalShowsTheClientsBytesEscaped) {
    struct Case {
        std::string message, shown;
    } cases[] = {
        {"no result 'x'", "no result 'x'"}, {"no result '\xff'", "no result '\\xff'"},
        {"two\nlines", "two\\nlines"},      {std::string("a\0b", 3), "a\\x00b"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},     {"cut \xc3", "cut \\xc3"},
    };
    for (const Case& c : cases) {
        // The constructor does the escaping, so what() already returns the visible form.
        const Refused refused(Reason::notFound, c.message);
        EXPECT_EQ(refused.what(), c.shown);
        // dump() throws on bytes outside UTF-8 by default, so this would fail if a raw byte were
        // still in the message.
        EXPECT_NO_THROW(static_cast<void>(refusalJson(refused.reason(), refused.what()).dump()));
    }
}

TEST(Protocol, SubmissionParserRefusesWhatIsNotASubmission) {
    store::Challenge c = testdoc::challenge();
    result::Document doc = testdoc::document(c, {{"cpu.int", {1}}}, testkit::buildKeys());
    std::string good = submissionText(c.id, doc);
    Submission s = parseSubmission(good);
    EXPECT_EQ(s.challengeId, c.id);
    EXPECT_EQ(result::toJson(s.document), result::toJson(doc));

    std::string docText = result::toJson(doc).dump();
    std::string machine = result::toJson(doc)["machine"].dump();
    std::string deepMachine = docText;
    // The nesting is spliced in as text, so the test never holds a JSON value that deep. The
    // machine block's own dump has to occur verbatim in the document's dump for find() to locate
    // it.
    deepMachine.replace(deepMachine.find(machine), machine.size(),
                        "{\"x\": " + std::string(500'000, '[') + std::string(500'000, ']') + "}");
    // Past the document's bounds: what one submitter could make every page carry.
    auto past = [&](auto change) {
        result::Document d = doc;
        change(d);
        return submissionText(c.id, d);
    };
    const std::string longHost =
        past([](auto& d) { d.machine["hostname"] = std::string(256, 'h'); });
    // The explicit length 7 keeps the NUL in the string. The dump writes it as an escape, so the
    // body is valid JSON and must fail as notSchema, not as malformedJson.
    const std::string nul = past([](auto& d) { d.machine["os"] = std::string("Debian\0", 7); });
    const std::string wide = past([](auto& d) {
        for (int i = 0; i < 300; ++i) d.machine[std::string("m").append(std::to_string(i))] = i;
    });
    const std::string deep =
        past([](auto& d) { d.settings["x"] = nlohmann::json::parse("[[[[[[[[1]]]]]]]]"); });
    struct Case {
        std::string body;
        Reason reason;
    } cases[] = {
        {longHost, Reason::notSchema},
        {nul, Reason::notSchema},
        {wide, Reason::notSchema},
        {deep, Reason::notSchema},
        {"", Reason::malformedJson},
        {"{\"challenge\": ", Reason::malformedJson},
        {good.substr(0, good.size() - 1), Reason::malformedJson},
        {"[]", Reason::notSchema},
        {docText, Reason::notSchema},  // the bare document, without its challenge
        {"{\"challenge\": 5, \"result\": " + docText + "}", Reason::notSchema},
        {"{\"challenge\": \"x\", \"result\": {}}", Reason::notSchema},
        {"{\"challenge\": \"x\", \"result\": " + docText + ", \"extra\": 1}", Reason::notSchema},
        // A member given twice, which a reader would otherwise take as its last value.
        {"{\"challenge\": \"x\", \"challenge\": \"y\", \"result\": " + docText + "}",
         Reason::notSchema},
        // A machine block deep enough to overflow a thread's stack when copied.
        {"{\"challenge\": \"x\", \"result\": " + deepMachine + "}", Reason::notSchema},
    };
    for (const Case& k : cases) {
        try {
            parseSubmission(k.body);
            // Shows just the start of the body, since the deeply nested one is over a million
            // characters long.
            ADD_FAILURE() << "accepted: " << k.body.substr(0, 80);
        } catch (const Refused& e) {
            EXPECT_EQ(reasonName(e.reason()), reasonName(k.reason)) << k.body.substr(0, 80);
        }
    }
    // Brackets inside strings are text, not nesting.
    result::Document deepText = doc;
    // 200 brackets are far more than the eight levels refused above, so a depth check that counted
    // brackets inside strings would refuse this document.
    deepText.machine["note"] = std::string(200, '[');
    EXPECT_NO_THROW(parseSubmission(submissionText(c.id, deepText)));
}

}  // namespace
}  // namespace quintora::service
