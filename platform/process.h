#pragma once
// Starting a program without a shell and collecting what it prints.

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace quintora::platform {

struct ProcessResult {
    int exitStatus = -1;  // the exit status, or -1 when the child was killed by a signal
    int signal = 0;       // the signal that ended the child, else 0
    std::string out;      // everything written to standard output
    std::string err;      // everything written to standard error
};

struct ProcessOptions {
    std::optional<std::string> input;   // fed to standard input, then closed; else /dev/null
    std::vector<std::string> extraEnv;  // NAME=VALUE entries added to this process's environment
};

// Starts argv[0] (a path, not searched in PATH) with posix_spawn and waits for it,
// reading both output streams as they come so neither pipe can fill and stall the
// child. Throws std::system_error when the program cannot be started.
ProcessResult runProcess(const std::vector<std::string>& argv, const ProcessOptions& options = {});

}  // namespace quintora::platform
