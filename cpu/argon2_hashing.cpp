#include "cpu/argon2_hashing.h"

#include <argon2.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include "seal/output.h"

namespace quintora::cpu {
namespace {
constexpr std::int32_t kSeconds = 7;
constexpr std::size_t kLength = 16;  // password, salt and tag
constexpr std::uint8_t kPasswordByte = 'p';
constexpr std::uint8_t kSaltByte = 's';
}  // namespace

std::int64_t processCpuMicroseconds() {
    timespec t{};
    if (clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t) != 0) {
        throw std::system_error(errno, std::generic_category(),
                                "clock_gettime(CLOCK_PROCESS_CPUTIME_ID)");
    }
    return std::int64_t{t.tv_sec} * 1'000'000 + t.tv_nsec / 1'000;
}

ArgonTally argonHashes(const Timer& timer, std::int32_t seconds, std::int32_t threads,
                       ArgonCost cost) {
    std::array<std::uint8_t, kLength> password;
    std::array<std::uint8_t, kLength> salt;
    std::array<std::uint8_t, kLength> tag;
    password.fill(kPasswordByte);
    salt.fill(kSaltByte);
    // The library takes the count unsigned; it rejects 0, and negative counts
    // become counts far above its lane limit.
    const auto lanes = static_cast<std::uint32_t>(threads);
    ArgonTally tally;
    do {
        tally.hashes = tally.hashes + 1;
        double before = static_cast<double>(processCpuMicroseconds());
        int status =
            argon2id_hash_raw(cost.passes, cost.memoryKiB, lanes, password.data(), password.size(),
                              salt.data(), salt.size(), tag.data(), tag.size());
        double after = static_cast<double>(processCpuMicroseconds());
        // A failed call returns at once; counting it would seal a near-zero
        // time per hash, the best score there is.
        if (status != ARGON2_OK) {
            throw std::runtime_error(std::string("argon2id_hash_raw: ") +
                                     argon2_error_message(status));
        }
        tally.cpuMicroseconds = tally.cpuMicroseconds + (after - before);
    } while (timer.secondsElapsed() < seconds);
    return tally;
}

std::uint64_t argonScore(const ArgonTally& tally) {
    return static_cast<std::uint64_t>(tally.cpuMicroseconds / tally.hashes / 1'000'000 * 100);
}

ArgonHashTest::ArgonHashTest(std::int32_t threads, std::string checksum)
    : timer(std::make_unique<Timer>()) {
    Output::printOutput(argonScore(argonHashes(*timer, kSeconds, threads, kArgonCost)),
                        std::move(checksum));
}

}  // namespace quintora::cpu
