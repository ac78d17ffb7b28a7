// What the service keeps of a submitted document, and what it refuses.
#include "service/submission.h"

#include <gtest/gtest.h>

#include <functional>

#include "result/json.h"
#include "testing/service/documents.h"
#include "testing/support.h"

namespace quintora::service {
namespace {

using result::Document;

const keys::KeyFile& keys() {
    return testkit::buildKeys();
}

TEST(AcceptSubmission, KeepsWhatTheLinesProveNotWhatTheClientClaims) {
    store::Challenge c = testdoc::challenge();
    // The scores are not in order: the run in the middle holds 300 while the median is 200, so a
    // summary that took the middle run without sorting would show below.
    Document doc = testdoc::document(c, {{"cpu.int", {100, 300, 200}}, {"gpu", {50}}}, keys());
    // A client that inflates its values and summary, and renames the test.
    doc.measurements[0].runs[1].values["score"] = 9e9;
    doc.measurements[0].metrics[0].summary->median = 9e9;
    doc.measurements[0].metrics[0].unit = "furlongs";
    doc.measurements[0].title = "<b>fast</b>";
    // The opposite lie: a run with a good line is marked as unverified. It must come back
    // verified, since the line decides and not the flag.
    doc.measurements[1].runs[0].verified = false;
    // A run that failed before sealing stays, as a failure.
    result::Run failed;
    // Runs 0 to 2 are taken, so 3 is the next free index. The checksum still has to be the
    // challenge's own for that index: a missing line excuses a run from verification, not from the
    // index and checksum checks.
    failed.index = 3;
    failed.checksum = runChecksum(c.nonce, "cpu.int", 3);
    failed.error = "failed (status 1: test error)";
    doc.measurements[0].runs.push_back(failed);

    Accepted accepted = acceptSubmission(doc, c, {keys()});
    // The stored JSON has to be made after the values are replaced; made from the client's
    // document it would still carry 9e9 and differ here.
    EXPECT_EQ(accepted.asJson, result::toJson(accepted.document));
    const Document& kept = accepted.document;
    const result::Measurement& cpu = *kept.measurement("cpu.int");
    EXPECT_EQ(cpu.runs[1].values.at("score"), 300);
    ASSERT_TRUE(cpu.metrics[0].summary);
    EXPECT_EQ(cpu.metrics[0].summary->median, 200);
    // The document holds four runs, but the failed one has no verified score, so three count: 100,
    // 200 and 300.
    EXPECT_EQ(cpu.metrics[0].summary->runs, 3);
    EXPECT_EQ(cpu.metrics[0].unit, "points");
    EXPECT_EQ(cpu.title, "integer");
    EXPECT_FALSE(cpu.runs[3].verified);
    EXPECT_EQ(cpu.runs[3].error, "failed (status 1: test error)");
    EXPECT_TRUE(kept.measurement("gpu")->runs[0].verified);
    EXPECT_EQ(kept.measurement("gpu")->metrics[0].summary->median, 50);
    EXPECT_EQ(kept.processorModel(), "Test CPU 3000");
}

// change edits a document just built for the case and is given its challenge, because some faults
// need checksums that the challenge really has. reason is the refusal expected, so a document
// refused for some other fault fails the test too.
struct Case {
    const char* name;
    std::function<void(Document&, const store::Challenge&)> change;
    Reason reason;
};

// Seals `score` for (measurement, index) of the challenge into run `run` of
// measurement `into`, leaving that run's own checksum in place.
void lineFrom(Document& d, const store::Challenge& c, std::size_t into, std::size_t run,
              const std::string& measurement, int index) {
    // The line is sealed with the right keys for a checksum the challenge does have, so nothing
    // but its mismatch with the run's own checksum can get it refused.
    d.measurements[into].runs[run].line =
        testdoc::sealed(measurement, 150, runChecksum(c.nonce, measurement, index), keys());
}

TEST(AcceptSubmission, RefusesEveryFaultWithItsReason) {
    const Case cases[] = {
        {"nothing measured", [](Document& d, auto&) { d.measurements.clear(); }, Reason::noRuns},
        {"no runs",
         [](Document& d, auto&) {
             for (auto& m : d.measurements) m.runs.clear();
         },
         Reason::noRuns},
        {"a measurement twice",
         [](Document& d, auto&) { d.measurements.push_back(d.measurements[0]); },
         Reason::repeatedMeasurement},
        {"index at max_runs",
         [](Document& d, const store::Challenge& c) {
             // Indexes start at 0, so maxRuns is the first one out of range. The checksum and the
             // line are remade for that index, which leaves the range as the only fault.
             auto& r = d.measurements[0].runs[2];
             r.index = c.maxRuns;
             r.checksum = runChecksum(c.nonce, "cpu.int", r.index);
             r.line = testdoc::sealed("cpu.int", 150, r.checksum, keys());
         },
         Reason::runIndexOutOfRange},
        {"index twice", [](Document& d, auto&) { d.measurements[0].runs[2].index = 0; },
         Reason::repeatedRunIndex},
        {"a checksum of the client's own",
         [](Document& d, auto&) {
             auto& r = d.measurements[0].runs[1];
             r.checksum = "my-own-checksum-0123456789";
             r.line = testdoc::sealed("cpu.int", 150, r.checksum, keys());
         },
         Reason::otherChecksum},
        {"another challenge's checksum",
         [](Document& d, auto&) {
             auto& r = d.measurements[0].runs[1];
             r.checksum = runChecksum(newNonce(), "cpu.int", 1);
             r.line = testdoc::sealed("cpu.int", 150, r.checksum, keys());
         },
         Reason::otherChecksum},
        {"another measurement's checksum",
         [](Document& d, const store::Challenge& c) {
             // cpu.float is not among the document's measurements, yet the checksum must be
             // recognised as another measurement's, so the search has to go through more than what
             // was submitted.
             auto& r = d.measurements[0].runs[1];
             r.checksum = runChecksum(c.nonce, "cpu.float", 1);
             r.line = testdoc::sealed("cpu.int", 150, r.checksum, keys());
         },
         Reason::otherMeasurementChecksum},
        {"a line sealed for another measurement of the same module",
         [](Document& d, const store::Challenge& c) { lineFrom(d, c, 0, 1, "cpu.md5", 1); },
         Reason::otherMeasurementChecksum},
        {"a line of another module",
         [](Document& d, const store::Challenge& c) { lineFrom(d, c, 0, 1, "gpu", 0); },
         Reason::otherMeasurementChecksum},
        {"a line sealed for another run",
         [](Document& d, const store::Challenge& c) { lineFrom(d, c, 0, 1, "cpu.int", 2); },
         Reason::otherChecksum},
        {"a forged score code",
         [](Document& d, auto&) {
             // The character after the first bar becomes A, or B if it was A already, so the line
             // is sure to change whatever was sealed.
             std::string& line = d.measurements[0].runs[0].line;
             std::size_t bar = line.find('|');
             line[bar + 1] = line[bar + 1] == 'A' ? 'B' : 'A';
         },
         Reason::lineNotVerified},
        {"a line from another key file",
         [](Document& d, auto&) {
             auto& r = d.measurements[0].runs[0];
             r.line =
                 seal::sealedLine(100, r.checksum, "another salt", "another key", seal::drawIv(1));
         },
         Reason::lineNotVerified},
        {"a line end after the line",
         [](Document& d, auto&) { d.measurements[0].runs[0].line += "\n"; },
         Reason::lineNotVerified},
        // What the published schema does not allow, whatever the lines prove.
        {"a start time that is not a time", [](Document& d, auto&) { d.started = "yesterday"; },
         Reason::notSchema},
        {"a host name that is not a string", [](Document& d, auto&) { d.machine["hostname"] = 12; },
         Reason::notSchema},
        {"a negative duration",
         [](Document& d, auto&) { d.measurements[0].runs[0].durationSeconds = -5; },
         Reason::notSchema},
        // What one submitter could make every page and scrape carry.
        {"a host name past its bound",
         [](Document& d, auto&) { d.machine["hostname"] = std::string(256, 'h'); },
         Reason::notSchema},
        {"a NUL in the system's name",
         [](Document& d, auto&) { d.machine["os"] = std::string("Debian\0", 7); },
         Reason::notSchema},
        {"a machine block of too many members",
         [](Document& d, auto&) {
             for (int i = 0; i < 300; ++i)
                 d.machine[std::string("m").append(std::to_string(i))] = i;
         },
         Reason::notSchema},
        {"a name that reads as an id", [](Document& d, auto&) { d.name = "7"; }, Reason::notSchema},
    };
    for (const Case& k : cases) {
        // Built anew for each case, as change edits the document in place. The cases count on this
        // shape: cpu.int first with runs 0 to 2, then gpu with one run.
        store::Challenge c = testdoc::challenge(3);
        Document doc = testdoc::document(c, {{"cpu.int", {100, 120, 110}}, {"gpu", {7}}}, keys());
        k.change(doc, c);
        try {
            acceptSubmission(doc, c, {keys()});
            ADD_FAILURE() << k.name << ": accepted";
        } catch (const Refused& e) {
            EXPECT_EQ(reasonName(e.reason()), reasonName(k.reason)) << k.name << ": " << e.what();
        }
    }
}

// Keys as another fleet's: every value of the build's reversed.
keys::KeyFile otherKeys() {
    // One name=value line per entry, the form parse reads. A value such as abc becomes cba, so the
    // names and lengths stay as they were while the keys differ.
    std::string content;
    for (const auto& [name, value] : keys().entries()) {
        content += name + "=" + std::string(value.rbegin(), value.rend()) + "\n";
    }
    return keys::KeyFile::parse(content);
}

// Lines sealed under two key files, neither of which verifies all: the
// refusal names a line that fails under the current file (the first), not one
// that fails under another.
TEST(AcceptSubmission, UnderNoOneKeyFileTheCurrentOneNamesTheFailingLine) {
    store::Challenge c = testdoc::challenge();
    Document doc = testdoc::document(c, {{"cpu.int", {100}}}, keys());
    // Sealed for the same challenge, so the checksums hold and only the keys set the two lines
    // apart.
    const Document old = testdoc::document(c, {{"gpu", {50}}}, otherKeys());
    doc.measurements.push_back(old.measurements.at(0));
    try {
        // The first file fails on gpu and the second on cpu.int. Accepting a line that either file
        // verifies would let this mixed document through.
        acceptSubmission(doc, c, {keys(), otherKeys()});
        ADD_FAILURE() << "accepted";
    } catch (const Refused& e) {
        EXPECT_EQ(reasonName(e.reason()), reasonName(Reason::lineNotVerified));
        // An error kept from the second file's attempt would name cpu.int run 0 instead.
        EXPECT_NE(std::string(e.what()).find("gpu run 0"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace quintora::service
