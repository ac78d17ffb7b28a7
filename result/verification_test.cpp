/*
 * Takes documents whose lines are sealed with the test keys, mostly with something altered by
 * hand, and checks what the keys then show. The Reverify tests look at whole documents, through
 * firstDiscrepancy for the report and through reverify for the rebuilt runs and summaries; the
 * last test calls verifyRun on single runs. One test seals a disk line itself, to get a value that
 * passes the seal but does not fit a number.
 */
#include "result/verification.h"

#include <gtest/gtest.h>

#include "seal/crypto.h"
#include "testing/result/fixture.h"

namespace quintora::result {
namespace {

TEST(Reverify, AGenuineDocumentAgreesWithItsLines) {
    Document doc = fixture::documentWith(100, 120, 110);
    EXPECT_EQ(firstDiscrepancy(doc, testkit::buildKeys()), std::nullopt);
    reverify(doc, testkit::buildKeys());
    // Sorted, the runs are 100, 110 and 120, so the middle one is 110.
    EXPECT_EQ(doc.measurements[0].metrics[0].summary->median, 110);
}

TEST(Reverify, FindsEveryKindOfHandEdit) {
    struct Case {
        const char* what;
        // The lambdas below capture nothing, which lets them convert to a plain function pointer.
        void (*edit)(Document&);
        const char* message;
    };
    const Case cases[] = {
        {"value", [](Document& d) { d.measurements[0].runs[1].values["score"] = 999; },
         "runs[1]: values are not the line's"},
        {"summary", [](Document& d) { d.measurements[0].metrics[0].summary->median = 130; },
         "metrics[0]: summary"},
        {"checksum", [](Document& d) { d.measurements[0].runs[2].checksum = "another-checksum"; },
         "runs[2]: rejected: integrity code"},
        {"line", [](Document& d) { d.measurements[0].runs[0].line.back() ^= 1; },
         "runs[0]: rejected: "},
        {"flag", [](Document& d) { d.measurements[0].runs[0].verified = false; },
         "runs[0]: marked unverified"},
        // Every member of a summary is the runs' own.
        {"minimum", [](Document& d) { d.measurements[0].metrics[0].summary->min = 99; },
         "metrics[0]: summary"},
        {"maximum", [](Document& d) { d.measurements[0].metrics[0].summary->max = 121; },
         "metrics[0]: summary"},
        {"spread", [](Document& d) { d.measurements[0].metrics[0].summary->cvPercent = 0.5; },
         "metrics[0]: summary"},
        {"run count", [](Document& d) { d.measurements[0].metrics[0].summary->runs = 2; },
         "metrics[0]: summary"},
        {"interval's low end",
         [](Document& d) { d.measurements[0].metrics[0].summary->interval->low = 105; },
         "metrics[0]: summary"},
        {"interval's high end",
         [](Document& d) { d.measurements[0].metrics[0].summary->interval->high = 125; },
         "metrics[0]: summary"},
        {"interval's coverage",
         [](Document& d) { d.measurements[0].metrics[0].summary->interval->coverage = 0.99; },
         "metrics[0]: summary"},
    };
    for (const Case& c : cases) {
        // Each case edits its own document, so an earlier edit cannot be the one that is found.
        Document doc = fixture::documentWith(100, 120, 110);
        c.edit(doc);
        auto found = firstDiscrepancy(doc, testkit::buildKeys());
        ASSERT_TRUE(found) << c.what;
        EXPECT_NE(found->find(c.message), std::string::npos) << c.what << ": " << *found;
    }
}

TEST(Reverify, RebuildsSummariesFromVerifiedRunsOnly) {
    Document doc = fixture::documentWith(100, 120, 110);
    // A reference into doc: reverify changes runs in place, so the checks below see its result.
    result::Run& forged = doc.measurements[0].runs[1];
    forged.checksum = "not-the-checksum-it-was-sealed-for";
    forged.values = {{"score", 1e12}};
    reverify(doc, testkit::buildKeys());
    EXPECT_FALSE(forged.verified);
    EXPECT_TRUE(forged.values.empty());
    EXPECT_EQ(forged.error, "rejected: integrity code");
    const Summary& s = *doc.measurements[0].metrics[0].summary;
    // Runs 100 and 110 are left, so the median is their mean, 105.
    EXPECT_EQ(s.runs, 2);
    EXPECT_EQ(s.median, 105);
}

// Only a holder of the keys can seal a disk speed of 400 digits; it fails its
// run instead of ending the whole check with an exception.
TEST(Reverify, ADiskSpeedTooLargeForANumberIsAFailedRun) {
    const keys::KeyFile& keys = testkit::buildKeys();
    // 401 digits, far beyond the largest double, about 1.8e308.
    const std::string checksum = "disk-checksum", write = "1" + std::string(400, '0');
    // The disk module's sealing (seal/disk_seal.h), written out: its own file
    // needs the disk module's key blocks.
    std::string values = write + "|5", iv(16, 'i');
    // Pads to whole 16-byte blocks, each added byte holding the number added (PKCS#7): 401 digits
    // and "|5" make 403 bytes, 403 % 16 is 3, so 13 bytes of value 13 bring it to 416.
    values.append(16 - values.size() % 16, static_cast<char>(16 - values.size() % 16));
    const std::string field = seal::hexText(
        iv + seal::aesCbcEncryptBlocks(seal::aesKey(checksum, keys.get("disk.salt")), iv, values));
    result::Run run;
    run.checksum = checksum;
    // Three hex fields: the IV with the ciphertext, an HMAC over the two values without their
    // separator, and an HMAC over the first field's hex text keyed by the checksum alone.
    run.line =
        "qvout:" + field + "|" +
        seal::hexText(seal::hmacSha256(checksum + keys.get("disk.score_salt"), write + "5")) + "|" +
        seal::hexText(seal::hmacSha256(checksum, field));
    Document doc;
    Measurement disk = emptyMeasurement(*findMeasurement("disk"));
    disk.runs = {run};
    doc.measurements = {disk};
    // The seal must hold first, or the rejection below could be for a bad line and not for the
    // size.
    ASSERT_EQ(seal::verifyLine(seal::Module::disk, run.line, checksum, keys).accepted, true);
    reverify(doc, keys);
    EXPECT_FALSE(doc.measurements[0].runs[0].verified);
    EXPECT_EQ(doc.measurements[0].runs[0].error, "rejected: a value too large for a number");
    // Its one run failed, so there is nothing to summarize.
    EXPECT_FALSE(doc.measurements[0].metrics[0].summary.has_value());
}

// A failed run keeps the reason it failed for (the module's exit, a time
// limit); a line's rejection is only the reason of a run that had none.
TEST(VerifyRun, ARejectedLineKeepsTheRunsOwnReason) {
    const Document doc = fixture::documentWith(100, 120, 110);
    const MeasurementSpec& spec = *findMeasurement(doc.measurements[0].name);
    result::Run failed = doc.measurements[0].runs[0];
    // Flipping one bit of the last character is enough to break the line.
    failed.line.back() ^= 1;
    failed.error = "exit status 1: out of memory";
    verifyRun(spec, failed, testkit::buildKeys());
    EXPECT_FALSE(failed.verified);
    EXPECT_TRUE(failed.values.empty());
    EXPECT_EQ(failed.error, "exit status 1: out of memory");
    result::Run good = doc.measurements[0].runs[1];
    // Emptied so that the 120 checked below can only come from the line.
    good.values.clear();
    verifyRun(spec, good, testkit::buildKeys());
    EXPECT_TRUE(good.verified);
    EXPECT_EQ(good.values.at("score"), 120);
    EXPECT_EQ(good.error, "");
}

}  // namespace
}  // namespace quintora::result
