#include "cpu/float_test.h"

#include "cpu/workers.h"
#include "seal/output.h"

namespace quintora::cpu {
namespace {
constexpr std::int32_t kSeconds = 6;
constexpr std::uint64_t kFactor = 2;
}  // namespace

double floatChainPasses(const Timer& timer, std::int32_t seconds) {
    FloatChain chain;
    double n = 0;
    do {
        chain.pass();
        n = n + 1;
    } while (timer.secondsElapsed() < seconds);
    return n;
}

FloatTest::FloatTest(std::int32_t threads, std::string checksum)
    : result(std::make_unique<Result>(kSeconds)), timer(std::make_unique<Timer>()) {
    runWorkers(threads, [this] { test(); });
    Output::printOutput(kFactor * result->getResult(), std::move(checksum));
}

void FloatTest::test() {
    result->addResult(floatChainPasses(*timer, kSeconds));
}

}  // namespace quintora::cpu
