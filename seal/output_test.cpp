#include "seal/output.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <limits>
#include <new>
#include <sstream>

#include "seal/crypto.h"
#include "seal/split_text.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

// How many more allocations succeed before one throws std::bad_alloc; negative:
// none fails. Set by one test only; after the failure it is negative again.
static long allocationsBeforeFailure = -1;

void* operator new(std::size_t size) {
    if (allocationsBeforeFailure == 0) {
        allocationsBeforeFailure = -1;
        throw std::bad_alloc();
    }
    if (allocationsBeforeFailure > 0) --allocationsBeforeFailure;
    if (void* p = std::malloc(size == 0 ? 1 : size)) return p;
    throw std::bad_alloc();
}
// The compiler cannot see that this operator new allocates with malloc.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}
#pragma GCC diagnostic pop

namespace quintora::seal {
namespace {

constexpr std::string_view kChecksum = "host-checksum-0123456789";
constexpr std::string_view kSalt = "pinned salt text";
constexpr std::string_view kMacKey = "pinned mac key text";
const Iv kIv = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Computed independently (Python hashlib/hmac and the openssl enc command).
TEST(SealedLine, MatchesIndependentlyComputedLine) {
    EXPECT_EQ(sealedLine(1234567, kChecksum, kSalt, kMacKey, kIv),
              "qvout:0102030405060708090A0B0C0D0E0F1048A0E14FF1864F3B6A8C0A6591038763"
              "|0E2E8126D0AA21D1551D4CA6E4C1EBCC7FC2F75DA666667F82C8BC3848B5223B"
              "|EECB3C7D23DFAC43C502CBB5D2D0275FE0082FE4BD7025C32C827571049FD60B");
}

TEST(SealedLine, LengthGrowsByOneBlockFromTenToTheFifteenth) {
    struct Case {
        std::uint64_t score;
        std::size_t length;
    } cases[] = {{0, 200},
                 {999'999'999'999'999, 200},
                 {1'000'000'000'000'000, 232},
                 {std::numeric_limits<std::uint64_t>::max(), 232}};
    for (const auto& c : cases) {
        EXPECT_EQ(sealedLine(c.score, kChecksum, kSalt, kMacKey, kIv).size(), c.length) << c.score;
    }
}

TEST(SealedLine, KeyIsUpperCaseHexOfFirstHalfOfDigest) {
    // SHA-256("abc") is the first example of its standard: BA7816BF 8F01CFEA ...
    EXPECT_EQ(aesKey("ab", "c"), "BA7816BF8F01CFEA414140DE5DAE2223");
}

TEST(SealedLine, CodesUseTheirOwnKeysAndMessages) {
    // The integrity code: keyed with the checksum, over the text given (a
    // published HMAC-SHA256 example).
    EXPECT_EQ(integrityCode("what do ya want for nothing?", "Jefe"),
              "5BDCC146BF60754E6A042426089575C75A003F089D2739839DEC58B964EC3843");
    // The score code, over the decimal text under the MAC key text (computed
    // independently with Python's hmac).
    EXPECT_EQ(scoreCode(7, kMacKey),
              "B991CD32865B0D0A35E7837AA93E7E892DFA68FA2086DD4EA344C655A6457DA4");
    // It depends on the score and the MAC key text alone.
    std::string a = sealedLine(7, "checksum-one", kSalt, kMacKey, kIv);
    std::string b = sealedLine(7, "checksum-two", kSalt, kMacKey, kIv);
    EXPECT_NE(a.substr(0, 70), b.substr(0, 70));
    EXPECT_EQ(a.substr(71, 64), b.substr(71, 64));
}

TEST(DrawIv, BytesAreDrawsModulo99PlusOneInOrder) {
    // The C library's rand() sequence for seed 1, taken modulo 99 plus one.
    const Iv expected = {29, 44, 73, 80, 24, 71, 56, 40, 70, 2, 42, 41, 6, 26, 96, 5};
    EXPECT_EQ(drawIv(1), expected);
}

TEST(DrawIv, SameSeedSameBytesAllWithinOneTo99) {
    for (unsigned int seed : {0u, 1u, 1766300000u, 4294967295u}) {
        Iv iv = drawIv(seed);
        EXPECT_EQ(iv, drawIv(seed));
        for (auto byte : iv) {
            EXPECT_GE(byte, 1);
            EXPECT_LE(byte, 99);
        }
    }
}

class CapturedStdout : public ::testing::Test {
protected:
    void SetUp() override { saved_ = std::cout.rdbuf(captured_.rdbuf()); }
    void TearDown() override { std::cout.rdbuf(saved_); }
    std::string takeOutput() {
        std::string s = captured_.str();
        captured_.str("");
        return s;
    }
    std::ostringstream captured_;
    std::streambuf* saved_ = nullptr;
};

TEST_F(CapturedStdout, PrintOutputWritesOneLineWithBuiltInKeys) {
    std::string checksum = "checksum-of-the-host";
    std::time_t before = std::time(nullptr);
    Output::printOutput(123, checksum);
    std::string line = takeOutput();
    std::time_t after = std::time(nullptr);
    ASSERT_EQ(line.size(), 200u);
    EXPECT_NE(std::string("0123456789ABCDEF").find(line.back()), std::string::npos);

    // Rebuild the line from the module's key blocks and the second it was sealed in.
    std::string salt = joinSplitText(moduleSalt);
    std::string macKey = joinSplitText(moduleMacKey);
    std::string expected = sealedLine(123, checksum, salt, macKey, drawIv(before));
    if (before != after && line != expected) {
        expected = sealedLine(123, checksum, salt, macKey, drawIv(after));
    }
    EXPECT_EQ(line, expected);
}

TEST_F(CapturedStdout, TwoCallsInOneSecondWriteIdenticalLines) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        std::time_t start = std::time(nullptr);
        Output::printOutput(99, "same-checksum");
        std::string first = takeOutput();
        Output::printOutput(99, "same-checksum");
        std::string second = takeOutput();
        if (std::time(nullptr) != start) continue;  // crossed a second boundary
        EXPECT_EQ(first, second);
        return;
    }
    FAIL() << "could not make two calls within one second";
}

// A standard output that never allocates, so that the only allocation that
// fails is the one the test picks.
class FixedOutput : public std::streambuf {
public:
    FixedOutput() : saved_(std::cout.rdbuf(this)) {
        setp(data_.data(), data_.data() + data_.size());
    }
    ~FixedOutput() override { std::cout.rdbuf(saved_); }
    std::string text() const { return {pbase(), pptr()}; }

private:
    std::array<char, 512> data_{};
    std::streambuf* saved_;
};

// Crypto++'s filter chains take ownership through raw new: when an allocation
// fails while a chain is being built, the part already made is lost. The
// module ends on that failure, so such losses are not counted as leaks here.
class LeaksIgnored {
public:
#if defined(__SANITIZE_ADDRESS__)
    LeaksIgnored() {
        __lsan_disable();
    }
    ~LeaksIgnored() {
        __lsan_enable();
    }
#endif
};

bool isPrefixAndCipherField(const std::string& out) {
    std::string ignored;
    return out.size() == 70 && out.starts_with("qvout:") && decodeHex(out.substr(6), ignored);
}

// Fails each allocation of the call in turn: whatever fails, the output is
// nothing, "qvout:" and F alone, or the whole line, never a line cut after a code.
TEST(PrintOutput, AFailureLeavesNothingOrThePrefixAndCipherField) {
    int failures = 0;
    for (long n = 0; n < 100000; ++n) {
        FixedOutput out;
        [[maybe_unused]] LeaksIgnored leaksIgnored;
        allocationsBeforeFailure = n;
        bool threw = false;
        try {
            Output::printOutput(4268, "checksum-of-the-host");
        } catch (const std::bad_alloc&) {
            threw = true;
        }
        const bool failed = allocationsBeforeFailure < 0;
        allocationsBeforeFailure = -1;
        const std::string text = out.text();
        if (!failed) {
            EXPECT_EQ(text.size(), 200u);
            EXPECT_GT(failures, 10) << "too few allocations to tell";
            return;
        }
        ++failures;
        EXPECT_TRUE(threw) << "allocation " << n;
        EXPECT_TRUE(text.empty() || isPrefixAndCipherField(text))
            << "allocation " << n << ": " << text;
    }
    FAIL() << "the call never completed";
}

}  // namespace
}  // namespace quintora::seal
