#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "cpu/chain.h"
#include "cpu/result.h"
#include "cpu/timer.h"

namespace quintora::cpu {

// The harness of the threaded tests: runs `threads` workers (see runWorkers),
// then seals factor x result.getResult() with the checksum.
void runWorkersAndSeal(std::int32_t threads, const std::function<void()>& worker,
                       const Result& result, std::uint64_t factor, std::string checksum);

// A threaded test: `threads` workers each run Chain until the 6-second mark of
// one shared Timer and add their passes; the test seals
// Factor x ceiling(total / 6). It does its whole work in its constructor.
// Tests shorten the workers' run with `runSeconds`; the divisor stays 6.
template <class Chain, std::uint64_t Factor>
class ThreadedTest {
public:
    ThreadedTest(std::int32_t threads, std::string checksum,
                 std::int32_t runSeconds = kChainSeconds)
        : result(std::make_unique<Result>(kChainSeconds)),
          timer(std::make_unique<Timer>()),
          runSeconds(runSeconds) {
        runWorkersAndSeal(
            threads, [this] { test(); }, *result, Factor, std::move(checksum));
    }

    // The worker body, run once on each worker thread.
    void test() { result->addResult(chainPasses<Chain>(*timer, runSeconds)); }

private:
    std::unique_ptr<Result> result;
    std::unique_ptr<Timer> timer;
    std::int32_t runSeconds;
};

}  // namespace quintora::cpu
