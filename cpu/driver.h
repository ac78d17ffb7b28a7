#pragma once

namespace quintora::cpu {

// The whole quintora-cpu program: parses the command line, runs one test and
// returns the exit status (the parser itself exits on parse failure, help and
// version).
int runProcessorModule(int argc, char** argv);

}  // namespace quintora::cpu
