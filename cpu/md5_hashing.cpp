#include "cpu/md5_hashing.h"

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "cpu/md5.h"
#include "seal/output.h"

namespace quintora::cpu {
namespace {
constexpr std::int32_t kSeconds = 6;
constexpr char kText[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr int kLetters = sizeof kText - 1;
}  // namespace

void randomMessage(char (&message)[11]) {
    for (int i = 0; i < 10; ++i) message[i] = kText[std::rand() % kLetters];
    message[10] = 0;
}

std::uint64_t md5Messages(const Timer& timer, std::int32_t seconds) {
    // A 64-bit count: a float counter stops at 2^24 messages, which a fast
    // machine passes within the 6 s, and every such machine would score alike.
    std::uint64_t messages = 0;
    std::srand(static_cast<unsigned>(std::time(nullptr)));
    char message[11];
    do {
        randomMessage(message);
        MD5_CTX ctx;
        MD5Init(ctx);
        MD5Update(ctx, message, static_cast<std::uint32_t>(std::strlen(message)));
        MD5Final(ctx);
        ++messages;
    } while (timer.secondsElapsed() < seconds);
    return messages;
}

std::uint64_t md5Score(std::uint64_t messages) {
    return static_cast<std::uint64_t>(static_cast<double>(messages) / 6.0 / 1.578);
}

MD5HashTest::MD5HashTest(std::string checksum) : timer(std::make_unique<Timer>()) {
    Output::printOutput(md5Score(md5Messages(*timer, kSeconds)), std::move(checksum));
}

}  // namespace quintora::cpu
