#pragma once
#include <cstdint>
#include <functional>
#include <string>

#include "cpu/result.h"

namespace quintora::cpu {

// The harness of the threaded tests: runs `threads` workers (see runWorkers),
// then seals factor x result.getResult() with the checksum.
void runWorkersAndSeal(std::int32_t threads, const std::function<void()>& worker,
                       const Result& result, std::uint64_t factor, std::string checksum);

}  // namespace quintora::cpu
