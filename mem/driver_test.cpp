// The driver with a stand-in kernel, so that the order of its steps and what
// it does with the kernel's reading show without the full workload.
#include "mem/driver.h"

#include <gtest/gtest.h>

#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::mem {

namespace {

struct DriverRun {
    std::string out;
    std::vector<std::pair<std::int64_t, std::int64_t>> kernelCalls;
};

// Runs the driver with a kernel that records its arguments and returns the given reading, or
// throws what it throws. Status 0 is expected for refusals too, since "error" is a regular output.
DriverRun runWith(std::vector<std::string> args, std::function<std::int64_t()> reading) {
    DriverRun run;
    args.insert(args.begin(), "quintora-mem");
    std::vector<const char*> argv;
    // The pointers borrow from the strings in args, which must not change from here on.
    for (const auto& a : args) argv.push_back(a.c_str());
    // The closing null matches what main receives and is not counted in argc.
    argv.push_back(nullptr);

    int status = -1;
    run.out = testkit::stdoutOf([&] {
        status = runMemoryModule(static_cast<int>(args.size()), argv.data(),
                                 [&](std::int64_t sizeKiB, std::int64_t passes) {
                                     run.kernelCalls.emplace_back(sizeKiB, passes);
                                     return reading();
                                 });
    });
    EXPECT_EQ(status, 0);
    return run;
}

const keys::KeyFile& testKeys() {
    return testkit::buildKeys();
}

TEST(MemoryDriver, SealsTheScoreOfTheLow32BitsOfTheReading) {
    const std::string checksum = "host-chosen-checksum";
    // The second reading is 2^32 us longer, so its low 32 bits are again 1,000,000 and the score
    // must be the same.
    for (std::int64_t reading : {std::int64_t{1'000'000}, (std::int64_t{1} << 32) + 1'000'000}) {
        DriverRun run = runWith({checksum}, [&] { return reading; });
        ASSERT_EQ(run.kernelCalls.size(), 1u);
        EXPECT_EQ(run.kernelCalls[0], std::make_pair(std::int64_t{32'768}, std::int64_t{256}));
        seal::Verdict v = seal::verifyLine(seal::Module::mem, run.out, checksum, testKeys());
        ASSERT_TRUE(v.accepted) << v.reason << ": " << run.out;
        // Three arrays of 32,768 KiB over 256 passes are 25,769,803,776 bytes; in one second that
        // is 25,769.8 million, rounded to 25770.
        EXPECT_EQ(v.value, "25770") << reading;
    }
}

TEST(MemoryDriver, WrongArgumentsAreRefusedOnlyAfterTheWorkload) {
    // No argument, two arguments, and lengths of 10 and 100 bytes, just outside the limits of 11
    // and 99.
    const std::vector<std::string> cases[] = {
        {}, {"checksum-one", "checksum-two"}, {std::string(10, 'x')}, {std::string(100, 'x')}};
    for (const auto& args : cases) {
        DriverRun run = runWith(args, [] { return 1'000'000; });
        EXPECT_EQ(run.out, "error") << testing::PrintToString(args);
        EXPECT_EQ(run.kernelCalls.size(), 1u);
    }
}

TEST(MemoryDriver, NoMemoryForTheWorkBlockPrintsErrorEvenWithAGoodChecksum) {
    // The checksum is acceptable, so the refusal can come only from the exception.
    DriverRun run =
        runWith({"host-chosen-checksum"}, []() -> std::int64_t { throw std::bad_alloc(); });
    EXPECT_EQ(run.out, "error");
}

}  // namespace
}  // namespace quintora::mem
