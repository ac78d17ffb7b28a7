/*
 * Checks the JSON form from three sides: a version 2 document survives writing and reading and
 * satisfies the published schema, a version 1 document comes back unchanged without newer members,
 * and damaged documents are refused with a message naming the place. The tests start from the
 * fixture's document and alter single members, so a new required member has to reach the fixture
 * first.
 */
#include "result/json.h"

#include <gtest/gtest.h>

#include "testing/result/fixture.h"
#include "testing/scratch.h"

namespace quintora::result {
namespace {

using nlohmann::json;

TEST(ResultJson, RoundTripsLosslesslyAndMatchesThePublishedSchema) {
    // The fixture is filled with the optional and unusual parts: a name beyond ASCII, a tag with
    // an empty value, a free-form machine member and a busy run.
    Document doc = fixture::documentWith(100, 120, 110);
    doc.name = "first \u00e9t\u00e9";
    doc.tags = {{"site", "lab"}, {"cooler", ""}};
    doc.machine["opencl"] = json::array({{{"platform", "P"}, {"devices", json::array()}}});
    doc.measurements[0].runs[1].busy = true;
    doc.measurements[0].runs[1].busyProcessors = 0.5;
    doc.measurements[0].stayedAboveCv = "spread did not narrow";
    doc.measurements[0].quietMedian = true;
    const std::string text = toJsonText(doc);
    // Comparing texts would not notice a member the writer drops, as both texts would lack it. So
    // the interval, and below the quiet median, are asked for by themselves.
    EXPECT_NE(text.find("\"interval\""), std::string::npos);
    EXPECT_EQ(toJsonText(parseJsonText(text)), text);
    EXPECT_TRUE(parseJsonText(text).measurements[0].quietMedian);

    testkit::ScratchDir dir("result-json");
    testkit::writeFile(dir / "result.json", text);
    // After "-c" the schema is argv[1] and the result argv[2], while validate takes the document
    // first. A mismatch raises, which gives a nonzero exit status and puts the reason on the error
    // stream.
    auto r = platform::runProcess(
        {"/usr/bin/python3", "-c",
         "import json, sys, jsonschema\n"
         "jsonschema.validate(json.load(open(sys.argv[2])), json.load(open(sys.argv[1])))",
         QUINTORA_RESULT_SCHEMA, dir / "result.json"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
}

TEST(ResultJson, ReadsASchemaOneDocumentAndGivesItBackAsItCame) {
    Document named = fixture::documentWith(1, 2, 3);
    named.name = "baseline";
    named.tags = {{"site", "lab"}};
    Document first = fixture::documentWith(1, 2, 3);
    // The version is lowered while newer members are set, so their absence from the text shows
    // that the writer leaves them out.
    first.schema = 1;
    first.measurements[0].stayedAboveCv = "budget spent";  // not a member of version 1
    first.measurements[0].quietMedian = true;              // nor this
    json older = toJson(first);
    const std::string text = older.dump(2) + "\n";
    EXPECT_EQ(text.find("interval"), std::string::npos);
    EXPECT_EQ(text.find("stayed_above_cv"), std::string::npos);
    EXPECT_EQ(text.find("quiet_median"), std::string::npos);
    EXPECT_EQ(toJsonText(parseJsonText(text)), text);
    EXPECT_EQ(toJson(named)["name"], "baseline");
    EXPECT_EQ(toJson(named)["tags"]["site"], "lab");
    EXPECT_FALSE(toJson(fixture::documentWith(1, 2, 3)).contains("tags"));
    // Version 1 had neither member: one that carries them is not version 1.
    for (const char* added : {"name", "tags"}) {
        // Each pass starts from a fresh copy, so one foreign member is the sole reason to refuse.
        json bad = older;
        bad[added] = toJson(named)[added];
        try {
            fromJson(bad);
            ADD_FAILURE() << added << " accepted in schema 1";
        } catch (const FormatError& e) {
            EXPECT_EQ(std::string(e.what()), std::string(added) + ": unknown member");
        }
    }
    json withInterval = older;
    withInterval["measurements"][0]["metrics"][0]["summary"]["interval"] =
        toJson(named)["measurements"][0]["metrics"][0]["summary"]["interval"];
    EXPECT_THROW(fromJson(withInterval), FormatError);
}

TEST(ResultJson, RefusesWhatIsNotADocumentNamingThePlace) {
    const json good = toJson(fixture::documentWith(1, 2, 3));
    struct Case {
        const char* pointer;
        json value;
        const char* message;
    };
    // Each case changes one place. "lower" is a valid direction, so metricFrom accepts it and
    // checkAgainstCatalogue refuses it: cpu.int ranks higher as better.
    const Case cases[] = {
        {"/schema", 3, "schema: version 3 is not one of 1 to 2"},
        {"/schema", 0, "schema: version 0 is not one of 1 to 2"},
        {"/name", 5, "name: expected a string"},
        {"/tags", json::array(), "tags: expected an object"},
        {"/tags/site", 1, "tags.site: expected a string"},
        {"/tags", {{"", "x"}}, "tags: a tag without a key"},
        {"/measurements/0/runs/1/checksum", 5,
         "measurements[0].runs[1].checksum: expected a string"},
        {"/measurements/0/name", "cpu.fast", "unknown measurement 'cpu.fast'"},
        {"/measurements/0/metrics/0/better", "lower", "not the metrics of cpu.int"},
        {"/measurements/0/runs/0/values/score", "1", "values.score: expected a number"},
        {"/measurements/0/extra", 1, "measurements[0].extra: unknown member"},
        {"/machine", "x", "machine: expected an object"},
    };
    for (const Case& c : cases) {
        json bad = good;
        // Assigning through a pointer creates what is not there yet: "/tags/site" makes the tags
        // object as well as the tag.
        bad[json::json_pointer(c.pointer)] = c.value;
        try {
            fromJson(bad);
            ADD_FAILURE() << c.pointer << " accepted";
        } catch (const FormatError& e) {
            // Looks for a part of the message, since some cases leave out the path in front of it.
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    json missing = good;
    missing.erase("finished");
    EXPECT_THROW(fromJson(missing), FormatError);
    EXPECT_THROW(parseJsonText("{\"schema\": 1,"), FormatError);
    // Deep nesting is refused before it is parsed: copying it would overflow the stack.
    const std::string deep = std::string(1'000'000, '[') + std::string(1'000'000, ']');
    try {
        parseJsonText(deep);
        ADD_FAILURE() << "deep nesting accepted";
    } catch (const FormatError& e) {
        EXPECT_STREQ(e.what(), "nested deeper than 64 levels");
    }
    // Two real brackets reach the limit without passing it; the three inside the string would make
    // five if they counted.
    EXPECT_FALSE(nestsDeeperThan("[[\"[[[\"]]", 2));
}

}  // namespace
}  // namespace quintora::result
