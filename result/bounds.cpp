#include "result/bounds.h"

#include <algorithm>
#include <vector>

#include "result/json.h"

namespace quintora::result {
namespace {

using nlohmann::json;

struct TextBound {
    std::string_view where;
    std::size_t most;
};

// A host name as the kernel bounds it; a machine id as the 64 hex digits of
// its hash; paths as PATH_MAX does, four times over for bytes that are not
// UTF-8 and are written \xHH; a module's line and error as the runner cuts them.
constexpr TextBound kTextBounds[] = {
    {"machine.hostname", 255},
    {"machine.machine_id", 64},
    {"machine.disk.path", 4 * 4096},
    {"settings.disk_path", 4 * 4096},
    {"measurements[].runs[].line", 4096},
    {"measurements[].runs[].error", 1024},
};

std::string bytesText(std::size_t n) {
    return std::to_string(n) + " bytes";
}

// Walks a document with two names of where it is: the place for messages
// ("measurements[1].runs[0].line"), kept as it goes, and the form the bounds
// table is keyed by ("measurements[].runs[].line"), handed down.
class BoundsWalk {
public:
    void value(const json& v, int level, const std::string& where) {
        if (v.is_string()) return text(v.get_ref<const std::string&>(), mostTextBytes(where));
        if (v.is_structured() && level > kDeepestLevel) {
            fail("nested deeper than " + std::to_string(kDeepestLevel) + " levels");
        }
        if (v.is_object()) return object(v, level, where);
        if (v.is_array()) return array(v, level, where + "[]");
    }

private:
    void object(const json& v, int level, const std::string& where) {
        if (v.size() > kMostMembers) fail("more than " + std::to_string(kMostMembers) + " members");
        for (const auto& [key, member] : v.items()) {
            // Checked before it becomes part of a place a message names.
            text(key, kMostTextBytes, "a member name ");
            const std::size_t place = place_.size();
            const char* dot = place_.empty() ? "" : ".";
            place_ += dot + key;
            value(member, level + 1, where.empty() ? key : where + "." + key);
            place_.resize(place);
        }
    }

    void array(const json& v, int level, const std::string& items) {
        if (v.size() > kMostItems) fail("more than " + std::to_string(kMostItems) + " items");
        const std::size_t place = place_.size();
        for (std::size_t i = 0; i < v.size(); ++i) {
            place_ += '[';
            place_ += std::to_string(i);
            place_ += ']';
            value(v[i], level + 1, items);
            place_.resize(place);
        }
    }

    void text(const std::string& s, std::size_t most, std::string_view what = "") const {
        if (s.size() > most) fail(std::string(what) + "longer than " + bytesText(most));
        if (s.find('\0') != std::string::npos) fail(std::string(what) + "holds a NUL character");
    }

    [[noreturn]] void fail(const std::string& why) const {
        throw FormatError((place_.empty() ? std::string("document") : place_) + ": " + why);
    }

    std::string place_;
};

}  // namespace

std::size_t mostTextBytes(std::string_view where) {
    const auto* bound = std::find_if(std::begin(kTextBounds), std::end(kTextBounds),
                                     [&](const TextBound& b) { return b.where == where; });
    return bound == std::end(kTextBounds) ? kMostTextBytes : bound->most;
}

void checkBounds(const json& document) {
    BoundsWalk().value(document, 1, "");
}

std::optional<std::string> nameFault(std::string_view name) {
    if (name.size() > kMostTextBytes) return "a name is at most " + bytesText(kMostTextBytes);
    if (name.find('\0') != std::string_view::npos) return "a name cannot hold a NUL character";
    if (name.empty()) return "a name cannot be empty";
    if (name.find_first_not_of("0123456789") == std::string_view::npos) {
        return std::string(1, '\'').append(name) + "' would read as a result id";
    }
    return std::nullopt;
}

std::optional<std::string> tagFault(std::string_view key, std::string_view value) {
    if (key.empty()) return "a tag without a key";
    if (key.find('=') != std::string_view::npos) return "a tag's key cannot hold '='";
    if (key.size() > kMostTextBytes || value.size() > kMostTextBytes) {
        return "a tag's key and value are each at most " + bytesText(kMostTextBytes);
    }
    if (key.find('\0') != std::string_view::npos || value.find('\0') != std::string_view::npos) {
        return "a tag cannot hold a NUL character";
    }
    return std::nullopt;
}

}  // namespace quintora::result
