#pragma once
// The host's check of a module's sealed result line.

#include <optional>
#include <string>
#include <string_view>

#include "seal/key_table.h"
#include "seal/keyfile.h"

namespace quintora::seal {

struct Verdict {
    bool accepted = false;
    std::string value;   // the score, or "WRITE|READ" for the disk module
    std::string reason;  // the first failed check when rejected
};

// Checks the line strictly, in this order, and names the first check that fails:
// "prefix", "field count", "hex form", "IV range", "integrity code",
// "decryption or padding", "decimal form of the score", "score code". Nothing
// may precede or follow the line; codes are compared in constant time. "IV
// range" refuses a processor, memory or graphics line whose IV holds a byte
// outside 1..99, which no module prints; it needs no key, so it comes before
// the codes. It narrows what a forger can do, not all of it (see the README).
Verdict verifyLine(Module module, std::string_view line, std::string_view checksum,
                   const keys::KeyFile& keys);

}  // namespace quintora::seal
