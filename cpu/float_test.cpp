/*
 * Runs the floating-point chain on the requested workers. They share one timer and one result,
 * both created before the workers start, and the total is sealed with the float factor.
 */
#include "cpu/float_test.h"

#include "cpu/chain.h"
#include "cpu/harness.h"

namespace quintora::cpu {
double floatChainPasses(const Timer& timer, std::int32_t seconds) {
    return chainPasses<FloatChain>(timer, seconds);
}

FloatTest::FloatTest(std::int32_t threads, std::string checksum)
    : result(std::make_unique<Result>(kChainSeconds)), timer(std::make_unique<Timer>()) {
    runWorkersAndSeal(
        threads, [this] { test(); }, *result, kFloatFactor, std::move(checksum));
}

void FloatTest::test() {
    result->addResult(floatChainPasses(*timer, kChainSeconds));
}

}  // namespace quintora::cpu
