#pragma once
// Build-time side of the key material: development key files, the generated
// source of XOR-split key blocks, and the scan that proves no key text survives
// whole in a binary.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seal/key_table.h"
#include "seal/keyfile.h"

namespace quintora::keys {

// A key file of random printable texts, each of its entry's maximum length.
std::string randomKeyFileText();

// One entry's text as two blocks of its entry's block size whose byte-wise XOR
// is the text followed by zero bytes; the second block is a fresh random pad.
struct KeyBlock {
    std::string_view symbol;
    std::vector<std::uint8_t> first, second;
};

// The blocks of every entry of the module in the key table.
std::vector<KeyBlock> moduleBlocks(const KeyFile& keys, seal::Module module);

// C++ source that defines each block's SplitText.
std::string blocksSource(const std::vector<KeyBlock>& blocks);

// Texts shorter than this occur by chance in any binary, so a scan cannot tell
// an embedded one from noise; they are not searched for.
inline constexpr std::size_t kShortestScannedText = 8;

// Names of the key entries whose text (of at least kShortestScannedText bytes)
// occurs whole in the given bytes.
std::vector<std::string> textsFoundIn(const KeyFile& keys, std::string_view bytes);

}  // namespace quintora::keys
