#pragma once
// A built-in text held as two blocks whose byte-wise XOR is the text followed
// by zero bytes, so that the text never stands whole in a module's data.

#include <cstddef>
#include <string>

namespace quintora::seal {

struct SplitText {
    const volatile unsigned char* first;
    const volatile unsigned char* second;
    std::size_t size;
};

// Forms the text from its blocks, up to the first zero byte. The volatile reads
// keep the compiler from folding the two blocks back into a constant.
std::string joinSplitText(const SplitText& split);

// Each module links exactly one set of these (its key object library).
extern const SplitText moduleSalt;
extern const SplitText moduleMacKey;
extern const SplitText moduleScoreSalt;

}  // namespace quintora::seal
