#pragma once
// The host's check of a module's sealed result line.

#include <optional>
#include <string>
#include <string_view>

#include "seal/keyfile.h"

namespace quintora::seal {

enum class Module { cpu, mem, gpu, disk };

std::optional<Module> moduleByName(std::string_view name);
std::string_view moduleName(Module module);

struct Verdict {
    bool accepted = false;
    std::string value;   // the score, or "WRITE|READ" for the disk module
    std::string reason;  // the first failed check when rejected
};

// Checks the line strictly, in this order, and names the first check that fails:
// "prefix", "field count", "hex form", "integrity code", "decryption or padding",
// "decimal form of the score", "score code". Nothing may precede or follow the
// line; codes are compared in constant time.
Verdict verifyLine(Module module, std::string_view line, std::string_view checksum,
                   const keys::KeyFile& keys);

}  // namespace quintora::seal
