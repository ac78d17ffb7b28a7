#pragma once
// Build-time side of the key material: development key files, the generated
// source of XOR-split key blocks, and the scan that proves no key text survives
// whole in a binary.

#include <string>
#include <string_view>
#include <vector>

#include "seal/keyfile.h"

namespace quintora::keys {

// A key file of random printable texts, each of its entry's maximum length.
std::string randomKeyFileText();

struct BlockSpec {
    std::string symbol;  // C++ name of the SplitText to define
    std::string entry;   // key file entry it holds
    std::size_t size;    // block size; the text plus at least one zero byte must fit
};

// Parses "symbol=entry:size"; throws KeyFileError.
BlockSpec parseBlockSpec(std::string_view spec);

// C++ source defining each spec's SplitText from a fresh random pad.
std::string blocksSource(const KeyFile& keys, const std::vector<BlockSpec>& specs);

// Texts shorter than this occur by chance in any binary, so a scan cannot tell
// an embedded one from noise; they are not searched for.
inline constexpr std::size_t kShortestScannedText = 8;

// Names of the key entries whose text (of at least kShortestScannedText bytes)
// occurs whole in the given bytes.
std::vector<std::string> textsFoundIn(const KeyFile& keys, std::string_view bytes);

}  // namespace quintora::keys
