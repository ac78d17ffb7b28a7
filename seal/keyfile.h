#pragma once
// Reader of the key file that holds every module's salt and MAC key texts.
// The build turns it into key blocks; the verifier reads it at run time.
//
// Format: one name=value per line; empty lines and lines starting with '#' are
// ignored; the value is every byte after the first '=' up to the line end, a
// trailing CR dropped.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

namespace quintora::keys {

// Thrown for unreadable files and for any entry that breaks the rules; the
// message names the entry (or the line) at fault.
class KeyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct EntryRule {
    std::string_view name;
    std::size_t minLength;
    std::size_t maxLength;
};

// Every entry a key file must hold, with its length limits in bytes.
inline constexpr EntryRule kEntryRules[] = {
    {"cpu.salt", 1, 63},    {"gpu.salt", 1, 63},         {"mem.salt", 1, 47},
    {"cpu.mac_key", 1, 79}, {"mem.mac_key", 1, 79},      {"gpu.mac_key", 1, 79},
    {"disk.salt", 61, 61},  {"disk.score_salt", 61, 61},
};

class KeyFile {
public:
    // Parses and validates; throws KeyFileError.
    static KeyFile parse(std::string_view content);
    static KeyFile read(const std::filesystem::path& path);

    // The value of a known entry; throws KeyFileError for an unknown name.
    const std::string& get(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace quintora::keys
