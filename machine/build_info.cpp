/*
 * Returns the compiler name fixed at build time by QUINTORA_COMPILER.
 */
#include "machine/build_info.h"

namespace quintora::machine {

std::string_view compilerName() {
    return QUINTORA_COMPILER;
}

}  // namespace quintora::machine
