/*
 * Reads the accumulated result only after runWorkers has returned, because the workers add to it,
 * then prints it scaled.
 */
#include "cpu/harness.h"

#include "cpu/workers.h"
#include "seal/output.h"

namespace quintora::cpu {

void runWorkersAndSeal(std::int32_t threads, const std::function<void()>& worker,
                       const Result& result, std::uint64_t factor, std::string checksum) {
    runWorkers(threads, worker);
    Output::printOutput(factor * result.getResult(), std::move(checksum));
}

}  // namespace quintora::cpu
