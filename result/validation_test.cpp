/*
 * Hands edited copies of a good document to validatedDocument as text and checks that the refusal
 * names the place and the reason. Both tests go through one helper that turns a refusal into its
 * message and acceptance into an empty string, so a case that is wrongly accepted shows up as a
 * text that does not match. The first test edits the parsed JSON and the second edits the text
 * itself, since a parsed object holds a member only once.
 */
#include "result/validation.h"

#include <gtest/gtest.h>

#include "result/json.h"
#include "testing/compare/fixture.h"

namespace quintora::result {
namespace {

using nlohmann::json;

// Only FormatError becomes a message; an exception of another type escapes and fails the test that
// called.
std::string refusal(const std::string& text) {
    try {
        validatedDocument(text);
        return "";
    } catch (const FormatError& e) {
        return e.what();
    }
}

// Edits a good document could be given by hand; each is refused, naming the place.
TEST(ValidateDocument, RefusesWhatTheSchemaAndCatalogueDoNotAllow) {
    const json good = toJson(compare::fixture::documentOf("a", {1, 2, 3}, {4, 5, 6}));
    // The unedited document must pass, or the refusals below could come from a fault that no edit
    // made.
    ASSERT_EQ(refusal(good.dump()), "");
    struct Case {
        // A JSON pointer to the value that is replaced; message need only be a part of the
        // refusal.
        const char* pointer;
        json value;
        const char* message;
    };
    const Case cases[] = {
        {"/measurements/0/runs/1/busy_processors", -1,
         "measurements[0].runs[1].busy_processors: expected a number from 0"},
        {"/measurements/0/runs/0/duration_seconds", -0.5,
         "measurements[0].runs[0].duration_seconds: expected a number from 0"},
        {"/measurements/1/metrics/0/summary/cv_percent", -2,
         "measurements[1].metrics[0].summary.cv_percent: expected a number from 0"},
        {"/measurements/0/metrics/0/summary/runs", 0,
         "summary.runs: expected a whole number from 1"},
        {"/measurements/0/metrics/0/unit", "MB/s",
         "measurements[0].metrics[0].unit: expected 'points'"},
        {"/measurements/1/runs/2/checksum", good["measurements"][0]["runs"][1]["checksum"],
         "measurements[1].runs[2].checksum: the checksum of measurements[0].runs[1] again"},
        {"/measurements/1", good["measurements"][0],
         "measurements[1].name: 'cpu.int' is given twice"},
        {"/started", "yesterday", "started: expected a time"},
        {"/started", "9999-99-99T99:99:99Z", "started: expected a time"},
        {"/finished", "2026-02-29T10:00:00Z", "finished: expected a time"},
        {"/started", "2026-12-21T24:00:00Z", "started: expected a time"},
        {"/started", "1969-12-31T23:59:59Z", "started: expected a time"},
        {"/measurements/0/runs/1/index", 2,
         "measurements[0].runs[1].index: expected 1, the runs in the order taken"},
        {"/measurements/1/runs/0/index", 1, "measurements[1].runs[0].index: expected 0"},
        {"/measurements/1/runs", json::array(), "measurements[1].runs: a measurement of no run"},
        {"/measurements", json::array(), "measurements: a result of no measurement"},
        {"/name", "17", "name: '17' would read as a result id"},
        {"/tags", json{{"a=b", "c"}}, "tags: a tag's key cannot hold '='"},
        {"/machine/hostname", 7, "machine.hostname: expected a string"},
        {"/machine/machine_id", nullptr, "machine.machine_id: expected a string"},
    };
    for (const Case& c : cases) {
        // A fresh copy per case keeps each document at one edit, so the message can only be about
        // that edit.
        json bad = good;
        bad[json::json_pointer(c.pointer)] = c.value;
        EXPECT_NE(refusal(bad.dump()).find(c.message), std::string::npos)
            << c.pointer << ": " << refusal(bad.dump());
    }
    // One sealed line counted as three runs.
    json copies = good;
    for (int i = 1; i < 3; ++i) {
        copies["measurements"][0]["runs"][i] = good["measurements"][0]["runs"][0];
        // With the index copied as 0 the numbering would be at fault as well; set to i, the
        // repeated checksum is what is left to refuse.
        copies["measurements"][0]["runs"][i]["index"] = i;
    }
    EXPECT_NE(refusal(copies.dump()).find("the checksum of measurements[0].runs[0] again"),
              std::string::npos);
}

TEST(ValidateDocument, RefusesAMemberGivenTwiceNamingWhere) {
    const std::string text = toJson(compare::fixture::documentOf("a", {1, 2, 3}, {4, 5, 6})).dump();
    const struct {
        std::string from, to, message;
    } cases[] = {
        {"\"interrupted\":false", "\"interrupted\":false,\"interrupted\":true",
         "interrupted: member given twice"},
        {"\"busy\":false", "\"busy\":false,\"busy\":true",
         "measurements[0].runs[0].busy: member given twice"},
        {"\"hostname\":\"a\"", "\"hostname\":\"a\",\"hostname\":\"b\"",
         "machine.hostname: member given twice"},
    };
    for (const auto& c : cases) {
        std::string edited = text;
        // Only the first match is edited, so a repeated busy lands in runs[0] although later runs
        // may have the member too. If the text lacked c.from, find would return npos and replace
        // would throw out_of_range.
        edited.replace(edited.find(c.from), c.from.size(), c.to);
        EXPECT_EQ(refusal(edited), c.message) << c.to;
    }
    // The same name in different objects is no repeat.
    EXPECT_NO_THROW(refuseRepeatedMembers(R"({"a": {"x": 1}, "b": [{"x": 1}, {"x": 2}]})"));
}

}  // namespace
}  // namespace quintora::result
