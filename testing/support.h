#pragma once
// Helpers shared by the tests (test code only): the build's keys, captured
// standard output, stopwatches and the shipped programs started as a host would.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "seal/keyfile.h"

namespace quintora::testkit {

// The key file of the build under test.
const keys::KeyFile& buildKeys();

// What f writes to std::cout; the stream is restored even when f throws.
std::string stdoutOf(const std::function<void()>& f);

// Wall-clock seconds that f takes.
double secondsOf(const std::function<void()>& f);

// The path of a shipped program of the build.
std::string programPath(const std::string& name);

// Starts a shipped program of the build through a shell that applies the
// redirection first, e.g. ">&-" (standard output closed) or ">/dev/full".
platform::ProcessResult runRedirected(const std::string& name, const std::string& redirection,
                                      std::vector<std::string> args,
                                      const platform::ProcessOptions& options = {});

// Starts a shipped program of the build by name, as a host would.
platform::ProcessResult runProgram(const std::string& name, std::vector<std::string> args,
                                   const platform::ProcessOptions& options = {});

}  // namespace quintora::testkit
