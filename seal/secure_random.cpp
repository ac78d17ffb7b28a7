#include "seal/secure_random.h"

#include <sys/random.h>

#include <cerrno>
#include <system_error>

namespace quintora {

void secureRandom(std::span<std::uint8_t> out) {
    std::size_t done = 0;
    while (done < out.size()) {
        // getrandom may return fewer bytes than asked for, or be interrupted.
        ssize_t n = getrandom(out.data() + done, out.size() - done, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "getrandom");
        }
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
