/*
 * Builds a JSON document by walking the result schema recursively, descending into objects and
 * arrays while extending a dotted path. Texts come from the caller's function, and each call to it
 * first appends its path to the caller's list, so a test knows where to look. The schema is read
 * anew for each document, and one that cannot be opened throws.
 */
#include "testing/hostile.h"

#include <fstream>
#include <stdexcept>

namespace quintora::testkit {
namespace {

using nlohmann::json;

class Generator {
public:
    Generator(json root, std::vector<std::string>& paths, const HostileText& text)
        : root_(std::move(root)), paths_(paths), text_(text) {}

    json valueOf(const json& schema, const std::string& path) {
        const json& s = resolved(schema);
        if (s.contains("const")) return s["const"];
        // Of versions the newest, which has every member; of names the first.
        if (s.contains("enum")) return s["enum"][0].is_number() ? s["enum"].back() : s["enum"][0];
        const std::string type = typeOf(s);
        if (type == "object") return objectOf(s, path);
        if (type == "array") {
            return json::array({valueOf(s.value("items", json::object()), path + "[0]")});
        }
        if (type == "string") return hostile(path);
        if (type == "boolean") return true;
        return 1;  // integer or number: the smallest any minimum allows
    }

private:
    // Follows a single reference: "#/$defs/run" gives the definition "run". The result refers into
    // root_ or the argument, so no subtree is copied.
    const json& resolved(const json& schema) const {
        if (!schema.contains("$ref")) return schema;
        const std::string ref = schema["$ref"];
        const std::string prefix = "#/$defs/";
        if (ref.rfind(prefix, 0) != 0) throw std::runtime_error("unexpected $ref " + ref);
        return root_["$defs"][ref.substr(prefix.size())];
    }

    // A list of types gives its first that is not null: ["null", "string"] gives "string".
    static std::string typeOf(const json& s) {
        if (!s.contains("type")) return "object";
        if (s["type"].is_string()) return s["type"];
        for (const json& t : s["type"]) {
            if (t != "null") return t;
        }
        return "null";
    }

    std::string hostile(const std::string& path) {
        paths_.push_back(path);
        return text_(path);
    }

    json objectOf(const json& s, const std::string& path) {
        json out = json::object();
        // Held in a variable because items() only refers to it; a temporary could be gone before
        // the loop runs.
        const json properties = s.value("properties", json::object());
        for (const auto& [key, member] : properties.items()) {
            out[key] = valueOf(member, path.empty() ? key : path + "." + key);
        }
        // Absent counts as true, as in JSON Schema, so only an explicit false leaves the extra
        // member out.
        const json extra = s.value("additionalProperties", json(true));
        if (extra != false) {
            const std::string key = path + ".extra";
            // The key and a text value share one path, so that path enters paths_ twice.
            out[hostile(key)] = extra.is_object() ? valueOf(extra, key) : json(hostile(key));
        }
        return out;
    }

    json root_;
    std::vector<std::string>& paths_;
    const HostileText& text_;
};

}  // namespace

json hostileDocument(std::vector<std::string>& paths, const HostileText& text) {
    std::ifstream in(QUINTORA_RESULT_SCHEMA);
    if (!in) throw std::runtime_error("cannot read " QUINTORA_RESULT_SCHEMA);
    const json schema = json::parse(in);
    return Generator(schema, paths, text).valueOf(schema, "");
}

json hostileDocument(std::vector<std::string>& paths) {
    return hostileDocument(
        paths, [](const std::string& path) { return std::string(kHostileMark) + path + ">\"'&"; });
}

}  // namespace quintora::testkit
