#pragma once
// The quintora-gpu program: the argument check, the measurement and the sealed
// score.

#include "gpu/common.h"

namespace quintora::gpu {

// What tests replace in a run; the shipped program uses the defaults.
struct RunSeam {
    Timer::Clock clock = Timer::steadyNanoseconds;  // the stopwatch's
};

// The whole program. With exactly one argument of 11 to 99 bytes it measures
// (ComputeMeter::runAll, whose failure texts go to std::cout) and prints the
// sealed line of the rounded best result; otherwise it prints "error" without
// a line end and makes no OpenCL call. Returns the exit status: 0, or 1 after a
// message on std::cerr when what it printed could not be written.
int runGraphicsModule(int argc, const char* const* argv, const RunSeam& seam = {});

}  // namespace quintora::gpu
