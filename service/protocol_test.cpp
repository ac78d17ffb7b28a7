// The protocol's fixed points: the checksum formula and its limits, the
// challenge body, and the submission parser's refusals.
#include "service/protocol.h"

#include <gtest/gtest.h>

#include <set>

#include "result/json.h"
#include "testing/service/documents.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

TEST(Protocol, ChecksumIsNonceMeasurementAndIndex) {
    EXPECT_EQ(runChecksum("N0nce", "cpu.int", 0), "N0nce.cpu.int.0");
    EXPECT_EQ(runChecksum("N0nce", "disk", 12), "N0nce.disk.12");
}

TEST(Protocol, EveryChecksumFitsEveryModulesLimits) {
    const std::string nonce = newNonce();
    for (const result::MeasurementSpec& m : result::catalogue()) {
        for (int index : {0, kMaxRunsLimit - 1}) {
            std::size_t length = runChecksum(nonce, m.name, index).size();
            EXPECT_GE(length, 11u) << m.name << " " << index;
            EXPECT_LE(length, 99u) << m.name << " " << index;
        }
    }
}

TEST(Protocol, NoncesAreFreshLettersAndDigits) {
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
    store::Challenge c{"id-1", newNonce(), 1'700'000'000, 1'700'001'800, 6};
    nlohmann::json j = challengeJson(c);
    EXPECT_EQ(j["expires_at"], "2023-11-14T22:43:20Z");
    store::Challenge back = challengeFromJson(j);
    EXPECT_EQ(back.id, c.id);
    EXPECT_EQ(back.nonce, c.nonce);
    EXPECT_EQ(back.expiresAt, c.expiresAt);
    EXPECT_EQ(back.maxRuns, 6);
    j["max_runs"] = kMaxRunsLimit + 1;
    EXPECT_THROW(challengeFromJson(j), ProtocolError);
    EXPECT_THROW(challengeFromJson(nlohmann::json{{"id", 1}}), ProtocolError);
}

TEST(Protocol, ReasonsHaveDistinctNamesAndClientErrorsAre4xx) {
    std::set<std::string_view> names;
    for (int r = 0; r <= static_cast<int>(Reason::overloaded); ++r) {
        Reason reason = static_cast<Reason>(r);
        names.insert(reasonName(reason));
        bool serverFault = reason == Reason::internalError ||
                           reason == Reason::databaseUnavailable || reason == Reason::overloaded;
        EXPECT_EQ(httpStatus(reason) >= 500, serverFault) << reasonName(reason);
        EXPECT_GE(httpStatus(reason), 400);
    }
    EXPECT_EQ(names.size(), static_cast<std::size_t>(Reason::overloaded) + 1);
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
            ADD_FAILURE() << "accepted: " << k.body.substr(0, 80);
        } catch (const Refused& e) {
            EXPECT_EQ(reasonName(e.reason()), reasonName(k.reason)) << k.body.substr(0, 80);
        }
    }
    // Brackets inside strings are text, not nesting.
    result::Document deepText = doc;
    deepText.machine["note"] = std::string(200, '[');
    EXPECT_NO_THROW(parseSubmission(submissionText(c.id, deepText)));
}

}  // namespace
}  // namespace quintora::service
