#include "cpu/int_test.h"

#include "cpu/chain.h"
#include "cpu/workers.h"
#include "seal/output.h"

namespace quintora::cpu {
namespace {
constexpr std::uint64_t kFactor = 4;
}  // namespace

double intChainPasses(const Timer& timer, std::int32_t seconds) {
    return chainPasses<IntChain>(timer, seconds);
}

IntTest::IntTest(std::int32_t threads, std::string checksum)
    : result(std::make_unique<Result>(kChainSeconds)), timer(std::make_unique<Timer>()) {
    runWorkers(threads, [this] { test(); });
    Output::printOutput(kFactor * result->getResult(), std::move(checksum));
}

void IntTest::test() {
    result->addResult(intChainPasses(*timer, kChainSeconds));
}

}  // namespace quintora::cpu
