/*
 * Runs the integer chain on the requested workers. Each counts its passes against the shared timer
 * and adds them to the shared result, which is sealed at the end.
 */
#include "cpu/int_test.h"

#include "cpu/chain.h"
#include "cpu/harness.h"

namespace quintora::cpu {
double intChainPasses(const Timer& timer, std::int32_t seconds) {
    return chainPasses<IntChain>(timer, seconds);
}

IntTest::IntTest(std::int32_t threads, std::string checksum)
    : result(std::make_unique<Result>(kChainSeconds)), timer(std::make_unique<Timer>()) {
    runWorkersAndSeal(
        threads, [this] { test(); }, *result, kIntFactor, std::move(checksum));
}

void IntTest::test() {
    result->addResult(intChainPasses(*timer, kChainSeconds));
}

}  // namespace quintora::cpu
