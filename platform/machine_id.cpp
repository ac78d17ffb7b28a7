/*
 * Reads a small file up to a fixed bound and accepts its text in one exact shape only, so that
 * every refusal ends in the same empty string.
 */
#include "platform/machine_id.h"

#include <fcntl.h>

#include <algorithm>
#include <cctype>

#include "platform/fd.h"
#include "platform/input.h"

namespace quintora::platform {

// 32 digits and a line end; a longer file is none of the system's.
constexpr std::size_t kMostBytes = 64;
constexpr std::size_t kDigits = 32;

std::string machineId(const std::filesystem::path& file) {
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY));
    std::string text;
    if (!fd || readAll(fd.get(), text, kMostBytes) != 0) return "";
    // Drops one line end at most: a second leaves 33 characters, which the size check refuses.
    if (text.ends_with('\n')) text.pop_back();
    const bool hex = std::all_of(text.begin(), text.end(),
                                 [](unsigned char c) { return std::isxdigit(c) != 0; });
    // An empty text passes the hex test, so the size must be checked too.
    if (text.size() != kDigits || !hex) return "";
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace quintora::platform
