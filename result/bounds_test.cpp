/*
 * Holds the document readers, the JSON schema and the name and tag checks to one set of size
 * limits. Test documents start from a fixture that is accepted, get changed in chosen places and
 * are read back, with the thrown FormatError as the evidence. The schema is covered by a recursive
 * walk that builds the same dotted places the limits table is keyed by, so each maxLength can be
 * compared with what mostTextBytes returns. The tests share no state and need no order.
 */
#include "result/bounds.h"

#include <gtest/gtest.h>

#include <fstream>

#include "result/json.h"
#include "result/validation.h"
#include "testing/hostile.h"
#include "testing/result/fixture.h"

namespace quintora::result {
namespace {

using nlohmann::json;

// Empty means accepted, otherwise the message. The document goes in as serialized text, so parsing
// is part of what is tested. Only FormatError is caught; another exception type escapes and fails
// the calling test.
std::string refusal(const json& document) {
    try {
        validatedDocument(document.dump());
        return "";
    } catch (const FormatError& e) {
        return e.what();
    }
}

// Wraps a string in the given number of arrays. The string itself adds no level, since the walk
// checks depth only for objects and arrays: under /machine/extra, six arrays take levels 3 to 8,
// and a seventh would be level 9.
json nested(int levels) {
    json v = "deep";
    for (int i = 0; i < levels; ++i) v = json::array({v});
    return v;
}

// Gives exactly n members for n of at least 2. Counting starts at the two already there, so 256
// adds m2 to m255.
json members(std::size_t n) {
    json object = {{"hostname", "h"}, {"cpu_model", "c"}};
    for (std::size_t i = object.size(); i < n; ++i)
        object[std::string("m").append(std::to_string(i))] = i;
    return object;
}

// Each bound taken at its most passes; one byte, member, item or level more
// is refused, naming the place. The document itself is the first level, the
// machine block the second.
TEST(Bounds, EveryTextObjectArrayAndLevelIsBounded) {
    const json good = toJson(fixture::documentWith(1, 2, 3));
    // An assertion that stops the test, because a refused starting document would make every case
    // below meaningless.
    ASSERT_EQ(refusal(good), "");
    struct Case {
        const char* pointer;
        json most, past;
        const char* message;
    };
    // Lengths are counted in bytes, not characters: the kernel case is 7 bytes for "Linéux" plus
    // 250, so 257 bytes in only 256 characters. Texts with a NUL are built with an explicit
    // length, as a plain literal would end at the NUL. For a bad member name the message gives the
    // enclosing object as the place, since the key is checked before it joins the path.
    const Case cases[] = {
        {"/machine/hostname", std::string(255, 'h'), std::string(256, 'h'),
         "machine.hostname: longer than 255 bytes"},
        {"/machine/machine_id", std::string(64, 'f'), std::string(65, 'f'),
         "machine.machine_id: longer than 64 bytes"},
        {"/machine/cpu_model", std::string(256, 'c'), std::string(257, 'c'),
         "machine.cpu_model: longer than 256 bytes"},
        {"/machine/os", "Debian", std::string("Debian\0", 7), "machine.os: holds a NUL character"},
        {"/machine/kernel", "Linux", "Lin\xc3\xa9ux" + std::string(250, 'x'),
         "machine.kernel: longer than 256 bytes"},
        {"/settings/disk_path", std::string(16384, 'p'), std::string(16385, 'p'),
         "settings.disk_path: longer than 16384 bytes"},
        {"/measurements/0/runs/2/error", std::string(1024, 'e'), std::string(1025, 'e'),
         "measurements[0].runs[2].error: longer than 1024 bytes"},
        {"/measurements/0/runs/1/checksum", std::string(256, 'k'), std::string(257, 'k'),
         "measurements[0].runs[1].checksum: longer than 256 bytes"},
        {"/tags", json{{"site", std::string(256, 'v')}}, json{{"site", std::string(257, 'v')}},
         "tags.site: longer than 256 bytes"},
        {"/tags", json{{std::string(256, 'k'), "v"}}, json{{std::string(257, 'k'), "v"}},
         "tags: a member name longer than 256 bytes"},
        {"/machine/extra", json::object(), json{{std::string("a\0b", 3), 1}},
         "machine.extra: a member name holds a NUL character"},
        {"/machine", members(256), members(257), "machine: more than 256 members"},
        {"/settings/measurements", json(std::vector<int>(4096, 1)), json(std::vector<int>(4097, 1)),
         "settings.measurements: more than 4096 items"},
        // With the document and the machine block, 8 levels in all.
        {"/machine/extra", nested(6), nested(7), "machine.extra[0][0][0][0][0][0]: nested deeper"},
    };
    for (const Case& c : cases) {
        // Fresh copies for each case, so that one changed place is the only possible cause of a
        // refusal. Assigning through the pointer also creates a member the fixture lacks.
        json most = good, past = good;
        most[json::json_pointer(c.pointer)] = c.most;
        past[json::json_pointer(c.pointer)] = c.past;
        EXPECT_EQ(refusal(most), "") << c.pointer;
        // Compares only the start of the message, which lets a case leave off the tail, such as
        // "than 8 levels".
        EXPECT_EQ(refusal(past).rfind(c.message, 0), 0u) << c.pointer << ": " << refusal(past);
    }
}

// The readers that do not check claims (the store's, the service's) keep to
// the bounds too: they are part of reading a document at all.
TEST(Bounds, HoldForEveryReaderOfADocument) {
    json past = toJson(fixture::documentWith(1, 2, 3));
    past["machine"]["hostname"] = std::string(256, 'h');
    EXPECT_THROW(fromJson(past), FormatError);
    EXPECT_THROW(parseJsonText(past.dump()), FormatError);
    Document made = fixture::documentWith(1, 2, 3);
    // The length of 2 keeps the NUL in the string. Here the bound is met on a Document built in
    // memory, without any text being parsed.
    made.machine["os"] = std::string("a\0", 2);
    EXPECT_THROW(validateDocument(made), FormatError);
}

// Follows one "$ref" into the root's "$defs": "#/$defs/run" looks up "run". The name must exist
// there, because indexing a const json does not create missing keys. The result refers into the
// arguments, so they must outlive it.
const json& resolved(const json& root, const json& schema) {
    if (!schema.contains("$ref")) return schema;
    return root["$defs"][schema["$ref"].get<std::string>().substr(std::string("#/$defs/").size())];
}

// "type" may be one name or a list such as ["string", "null"]; a schema without it matches no
// type.
bool mayBe(const json& schema, const char* type) {
    const json& t = schema.value("type", json());
    return t == type || (t.is_array() && std::find(t.begin(), t.end(), type) != t.end());
}

// Every text the schema allows states the validator's bound as maxLength and
// refuses NUL by its pattern; every object the document's writer fills freely
// states the members' bound, every array the items'. A member added to the
// schema without them fails here.
void expectBoundsStated(const json& root, const json& node, const std::string& where,
                        std::vector<std::string>& texts) {
    const json& s = resolved(root, node);
    // Fixed values are already limited by being listed, so they need no length or pattern.
    if (s.contains("enum") || s.contains("const")) return;
    // Separate ifs rather than a chain, since one schema may allow several types and each needs
    // its own bound.
    if (mayBe(s, "string")) {
        texts.push_back(where);
        // A missing maxLength reads as 0, which equals no bound, so leaving it out fails just as a
        // wrong number does.
        EXPECT_EQ(s.value("maxLength", 0u), mostTextBytes(where)) << where;
        EXPECT_TRUE(s.contains("pattern")) << where << ": no pattern refuses NUL";
    }
    if (mayBe(s, "array")) {
        EXPECT_EQ(s.value("maxItems", 0u), kMostItems) << where;
        expectBoundsStated(root, s.value("items", json::object()), where + "[]", texts);
    }
    if (mayBe(s, "object")) {
        EXPECT_EQ(s.value("maxProperties", 0u), kMostMembers) << where;
        // Kept in a named variable because items() only refers to the object; a temporary could be
        // gone before the loop body runs.
        const json properties = s.value("properties", json::object());
        for (const auto& [key, member] : properties.items()) {
            expectBoundsStated(root, member, where.empty() ? key : where + "." + key, texts);
        }
        // Absent means true, as in JSON Schema: unlisted members are allowed, so their names need
        // a bound as well.
        const json extra = s.value("additionalProperties", json(true));
        if (extra != false) {
            EXPECT_EQ(s.value("/propertyNames/maxLength"_json_pointer, 0u), kMostTextBytes)
                << where;
            // Only a schema can be walked further, not a plain true. The ".*" place matches no
            // table entry, so its texts get the general 256 bytes.
            if (extra.is_object()) expectBoundsStated(root, extra, where + ".*", texts);
        }
    }
}

TEST(Bounds, TheSchemaStatesTheValidatorsBounds) {
    std::ifstream in(QUINTORA_RESULT_SCHEMA);
    const json schema = json::parse(in);
    std::vector<std::string> texts;
    expectBoundsStated(schema, schema, "", texts);
    // Shows that the walk got through nested objects, arrays and free-form members; had it stopped
    // early, it would have passed with little checked.
    for (const char* where :
         {"machine.hostname", "machine.disk.path", "measurements[].runs[].line", "tags.*"}) {
        EXPECT_NE(std::find(texts.begin(), texts.end(), where), texts.end()) << where;
    }
    // A document with a text in every place the schema has one is within them.
    std::vector<std::string> paths;
    EXPECT_NO_THROW(fromJson(testkit::hostileDocument(paths)));
}

// `run --name` and `--tag` and every reader of a document keep to one rule.
TEST(Bounds, NamesAndTagsAreTheSameForRunAndImport) {
    // Digits alone are refused as a name, but "2x" is taken. A tag's value may be empty while its
    // key may not.
    const struct {
        std::optional<std::string> name;
        std::map<std::string, std::string> tags;
        const char* fault;  // nullptr: taken
    } cases[] = {
        {"baseline", {{"board", "x570"}}, nullptr},
        {"2x", {{"os", ""}}, nullptr},
        {"", {}, "a name cannot be empty"},
        {"2", {}, "'2' would read as a result id"},
        {std::string(257, 'n'), {}, "a name is at most 256 bytes"},
        {std::nullopt, {{"a=b", "c"}}, "a tag's key cannot hold '='"},
        {std::nullopt, {{"", "c"}}, "a tag without a key"},
        {std::nullopt, {{"k", std::string(257, 'v')}}, "a tag's key and value are each at most"},
    };
    for (const auto& c : cases) {
        // The first fault found is kept, the name's before any tag's. An empty name is still a
        // name and gets checked; only nullopt skips the check.
        std::optional<std::string> fault = c.name ? nameFault(*c.name) : std::nullopt;
        for (const auto& [key, value] : c.tags) {
            if (!fault) fault = tagFault(key, value);
        }
        Document doc = fixture::documentWith(1, 2, 3);
        doc.name = c.name;
        doc.tags = c.tags;
        std::string refused;
        try {
            validatedDocument(toJson(doc).dump());
        } catch (const FormatError& e) {
            refused = e.what();
        }
        if (!c.fault) {
            EXPECT_FALSE(fault) << *fault;
            EXPECT_EQ(refused, "");
            continue;
        }
        // Must stop the test here, as the next line dereferences fault.
        ASSERT_TRUE(fault) << c.fault;
        EXPECT_EQ(fault->rfind(c.fault, 0), 0u) << *fault;
        // Only a refusal is required from the reader, not the same wording.
        EXPECT_NE(refused, "") << c.fault;
    }
}

}  // namespace
}  // namespace quintora::result
