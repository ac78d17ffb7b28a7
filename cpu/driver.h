#pragma once
#include <cstdint>

#include "cpu/argon2_hashing.h"
#include "cpu/chain.h"

namespace quintora::cpu {

// What tests shorten or replace in a run; the shipped program uses the defaults.
struct RunSeam {
    std::int32_t chainSeconds = kChainSeconds;  // how long the workers of tests 0 and 1 run
    ArgonSeam argon;                            // the library call and clocks of test 3
};

// The whole quintora-cpu program: parses the command line, runs one test and
// returns the exit status (the parser itself exits on parse failure, help and
// version). Status 1 also when what it printed could not be written.
int runProcessorModule(int argc, char** argv, const RunSeam& seam = {});

}  // namespace quintora::cpu
