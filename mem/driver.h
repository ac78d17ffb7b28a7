#pragma once
// The quintora-mem program: one fixed measurement, then the argument check and
// the sealed score.

#include <cstdint>
#include <functional>

#include "mem/score.h"

namespace quintora::mem {

using Kernel = std::function<std::int64_t(std::int64_t sizeKiB, std::int64_t passes)>;

// The whole program. Runs the kernel with 32,768 KiB and 256 passes before it
// looks at the arguments, then writes to std::cout either "error" (not exactly
// one argument, a checksum outside 11..99 bytes, or no memory for the work
// block) or the sealed line of the score. Neither ends with a line end. Returns
// the exit status: 0, or 1 after a message on std::cerr when what it printed
// could not be written.
int runMemoryModule(int argc, const char* const* argv);
int runMemoryModule(int argc, const char* const* argv, const Kernel& kernel);

}  // namespace quintora::mem
