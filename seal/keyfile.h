#pragma once
// Reader of the key file that holds every module's salt and MAC key texts.
// The build turns it into key blocks; the verifier reads it at run time.
//
// Format: one name=value per line, every entry of seal::kKeyEntries exactly
// once; empty lines and lines starting with '#' are ignored; the value is every
// byte after the first '=' up to the line end, a trailing CR dropped.

#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>

#include "seal/key_table.h"

namespace quintora::keys {

// Thrown for unreadable files and for any entry that breaks the rules; the
// message names the entry (or the line) at fault.
class KeyFileError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class KeyFile {
public:
    // Parses and validates; throws KeyFileError.
    static KeyFile parse(std::string_view content);
    // Reads a regular file of at most kMaxFileSize bytes. Anything else (a FIFO,
    // a device, a directory, a larger file) is refused without blocking or
    // reading it, with a message that names the path and the reason.
    static KeyFile read(const std::filesystem::path& path);

    static constexpr std::size_t kMaxFileSize = 64 * 1024;

    // The value of a known entry; throws KeyFileError for an unknown name.
    const std::string& get(std::string_view name) const;
    const std::map<std::string, std::string, std::less<>>& entries() const { return entries_; }

private:
    std::map<std::string, std::string, std::less<>> entries_;
};

}  // namespace quintora::keys
