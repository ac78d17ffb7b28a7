#pragma once
// What build quintora and its modules come from: they are built and installed
// together, so the host's own build is theirs (its version is
// result::toolVersion).

#include <string_view>

namespace quintora::machine {

std::string_view compilerName();  // "GNU 12.2.0"

}  // namespace quintora::machine
