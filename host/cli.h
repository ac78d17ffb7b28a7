#pragma once
#include <iosfwd>
#include <string>
#include <vector>

namespace quintora::host {

// The quintora command; returns the exit status: 0 success, 1 a rejected line
// or a failed module, 2 a usage error, 130 an interrupted run.
int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err);

}  // namespace quintora::host
