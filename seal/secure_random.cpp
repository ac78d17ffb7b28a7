#include "seal/secure_random.h"

#include <cerrno>
#include <system_error>

#include "platform/io.h"
#include "platform/linux.h"

namespace quintora {

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // The source may deliver fewer bytes than asked for.
        ssize_t n = platform::retryOnEintr(
            [&] { return platform::readSystemRandom(out.data() + done, out.size() - done); });
        if (n < 0) throw std::system_error(errno, std::generic_category(), "getrandom");
        done += static_cast<std::size_t>(n);
    }
}

std::string randomText(std::size_t length, std::string_view alphabet) {
    // Bytes past the last whole multiple of the alphabet size are dropped so
    // that every character is equally likely.
    const std::size_t limit = 256 - 256 % alphabet.size();
    std::string text;
    std::uint8_t chunk[64];
    while (text.size() < length) {
        secureRandom(chunk);
        for (std::uint8_t byte : chunk) {
            if (byte < limit && text.size() < length) text += alphabet[byte % alphabet.size()];
        }
    }
    return text;
}

}  // namespace quintora
