#include "cpu/argon2_hashing.h"

#include <argon2.h>

#include <array>
#include <cerrno>
#include <ctime>
#include <stdexcept>
#include <string>
#include <system_error>

#include "cpu/workers.h"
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

ArgonTally argonHashes(const std::function<std::int32_t()>& secondsElapsed, std::int32_t seconds,
                       std::int32_t threads, ArgonCost cost, const ArgonSeam& seam) {
    // The same bound as the threaded tests: the library starts a thread per lane.
    if (threads > kMaxWorkers) throw std::invalid_argument("too many Argon2 lanes");
    const ArgonHash hash = seam.hash ? seam.hash : ArgonHash(argon2id_hash_raw);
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
        double before = static_cast<double>(seam.cpuMicroseconds());
        int status = hash(cost.passes, cost.memoryKiB, lanes, password.data(), password.size(),
                          salt.data(), salt.size(), tag.data(), tag.size());
        double after = static_cast<double>(seam.cpuMicroseconds());
        // A failed call returns at once; counting it would seal a near-zero
        // time per hash, the best score there is.
        if (status != ARGON2_OK) {
            throw std::runtime_error(std::string("argon2id_hash_raw: ") +
                                     argon2_error_message(status));
        }
        tally.cpuMicroseconds = tally.cpuMicroseconds + (after - before);
    } while (secondsElapsed() < seconds);
    return tally;
}

std::uint64_t argonScore(const ArgonTally& tally) {
    return static_cast<std::uint64_t>(tally.cpuMicroseconds / tally.hashes / 1'000'000 * 100);
}

ArgonHashTest::ArgonHashTest(std::int32_t threads, std::string checksum, const ArgonSeam& seam)
    : timer(std::make_unique<Timer>()) {
    std::function<std::int32_t()> elapsed = seam.secondsElapsed;
    if (!elapsed) elapsed = [this] { return timer->secondsElapsed(); };
    Output::printOutput(argonScore(argonHashes(elapsed, kSeconds, threads, kArgonCost, seam)),
                        std::move(checksum));
}

}  // namespace quintora::cpu
