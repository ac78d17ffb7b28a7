// The timed loop as the shipped program carries it: the instructions the
// measurement is defined by, on MMX registers, in the order of each group.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/process.h"

namespace quintora::mem {
namespace {

// Operands stay as objdump prints them, in AT&T order with the source first.
struct Instruction {
    std::uint64_t address = 0;
    std::string mnemonic;
    std::string operands;
};

struct MemoryOperand {
    std::uint64_t displacement;
    std::string base;
};

// "0x220(%rax),%mm0" gives displacement 544 and base "%rax"; "(%rax)" gives displacement 0. The
// percent sign stays in the base.
std::optional<MemoryOperand> memoryOperand(const std::string& operands) {
    static const std::regex kMemory(R"((?:0x([0-9a-f]+))?\((%\w+)\))");
    std::smatch m;
    if (!std::regex_search(operands, m, kMemory)) return std::nullopt;
    return MemoryOperand{m[1].matched ? std::stoull(m[1].str(), nullptr, 16) : 0, m[2].str()};
}

// The instructions of streamPasses in the shipped binary, in address order.
std::vector<Instruction> streamPassesCode() {
    // Demangling makes the function findable by its C++ name. The raw bytes are switched off
    // because kLine would take the first of them for the mnemonic.
    platform::ProcessResult r = platform::runProcess(
        {QUINTORA_OBJDUMP, "-d", "-C", "--no-show-raw-insn", QUINTORA_BIN_DIR "/quintora-mem"});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    static const std::regex kLine(R"(^\s*([0-9a-f]+):\s+(\S+)\s*(.*)$)");
    std::vector<Instruction> code;
    std::istringstream lines(r.out);
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        // A jump or call into the function shows its name too, but without the colon that ends a
        // function's heading.
        if (line.find("<quintora::mem::streamPasses(") != std::string::npos &&
            line.ends_with(">:")) {
            inside = true;
            continue;
        }
        if (!inside) continue;
        std::smatch m;
        // objdump separates functions by an empty line, so the first one after the heading ends
        // this function.
        if (line.empty()) break;
        if (!std::regex_match(line, m, kLine)) continue;
        code.push_back({std::stoull(m[1].str(), nullptr, 16), m[2].str(), m[3].str()});
    }
    return code;
}

// Conditional and plain jumps both begin with "j". The conversion stops at the blank before the
// symbol, so "401240 <name+0x40>" gives 0x401240.
std::optional<std::uint64_t> jumpTarget(const Instruction& i) {
    if (i.mnemonic.empty() || i.mnemonic[0] != 'j') return std::nullopt;
    return std::stoull(i.operands, nullptr, 16);
}

bool isMmx(const std::string& operand) {
    return std::regex_search(operand, std::regex("^%mm[0-7]$"));
}

TEST(TimedLoopCode, EveryGroupDoesTheNamedInstructionsOnMmxRegistersAndEmmsFollows) {
    const std::vector<Instruction> code = streamPassesCode();
    ASSERT_FALSE(code.empty()) << "streamPasses not found in quintora-mem";
    for (const auto& i : code) {
        EXPECT_FALSE(std::regex_search(i.operands, std::regex("%[xyz]mm")))
            << std::hex << i.address << ": " << i.mnemonic << " " << i.operands;
        EXPECT_NE(i.mnemonic, "call") << "the loop calls nothing";
    }

    // The block loop: the backward jump to the first prefetch, which starts the
    // body. Everything in between is the body; nothing else may touch memory.
    std::size_t first = code.size(), last = code.size();
    // code.size() stands for "not found" in both variables. A jump is compared only once the first
    // prefetch has been passed, so a match leads backward; the last match ends the body.
    for (std::size_t k = 0; k < code.size(); ++k) {
        if (code[k].mnemonic == "prefetchnta" && first == code.size()) first = k;
        auto target = jumpTarget(code[k]);
        if (first < code.size() && target && *target == code[first].address) last = k;
    }
    ASSERT_LT(last, code.size()) << "no backward jump to the first prefetch";

    std::vector<Instruction> work;
    // Counter and pointer steps on plain registers drop out here, which leaves the compiler free
    // to place them anywhere.
    for (std::size_t k = first; k < last; ++k) {
        if (memoryOperand(code[k].operands) || code[k].operands.find("%mm") != std::string::npos) {
            work.push_back(code[k]);
        }
    }
    // That is 144 + 128 = 272 instructions. The fixed indices below and the walk through the list
    // rely on this count.
    ASSERT_EQ(work.size(), 8u * 18 + 8u * 16) << "16 groups of 16 operations, 8 with 2 prefetches";

    // Three distinct base registers, one per array, as the first group shows.
    const std::string multiplicand = memoryOperand(work[0].operands)->base;
    // A group with prefetches holds the multiplicand prefetch at 0, four loads at 1 to 4, the
    // addend prefetch at 5, four products at 6 to 9, four sums at 10 to 13 and the stores from 14.
    const std::string addend = memoryOperand(work[5].operands)->base;
    const std::string result = memoryOperand(work[14].operands)->base;
    EXPECT_EQ(std::set<std::string>({multiplicand, addend, result}).size(), 3u);

    std::size_t at = 0;
    std::string multiplier;
    // Takes the next instruction from the list, so the calls below must follow program order. A
    // failed ASSERT leaves just this lambda, after the position has moved on.
    auto expectMemory = [&](const char* mnemonic, const std::string& base, std::uint64_t offset) {
        const Instruction& i = work[at++];
        auto mem = memoryOperand(i.operands);
        EXPECT_EQ(i.mnemonic, mnemonic) << std::hex << i.address;
        ASSERT_TRUE(mem) << std::hex << i.address;
        EXPECT_EQ(mem->base, base) << std::hex << i.address;
        EXPECT_EQ(mem->displacement, offset) << std::hex << i.address;
        // The store movntq has its register before the comma; the loads and sums have theirs after
        // the "),". A prefetch has no register to check.
        if (std::string(mnemonic) != "prefetchnta") {
            // The register side: the other operand is an MMX register.
            std::string reg = std::string(mnemonic) == "movntq"
                                  ? i.operands.substr(0, i.operands.find(','))
                                  : i.operands.substr(i.operands.find("),") + 2);
            EXPECT_TRUE(isMmx(reg)) << i.mnemonic << " " << i.operands;
        }
    };
    for (std::uint64_t g = 0; g < 16; ++g) {
        // The prefetches reach one block ahead: offsets 512 to 960 in steps of 64 cover the 512
        // bytes that the next round reads.
        if (g < 8) expectMemory("prefetchnta", multiplicand, 512 + 64 * g);
        // Group 3, word 2 lies at 32 x 3 + 8 x 2 = 112; the last word of the block lies at 504.
        for (std::uint64_t w = 0; w < 4; ++w) expectMemory("movq", multiplicand, 32 * g + 8 * w);
        if (g < 8) expectMemory("prefetchnta", addend, 512 + 64 * g);
        for (int w = 0; w < 4; ++w) {
            // The same register holds the multiplier for the whole loop.
            const Instruction& i = work[at++];
            EXPECT_EQ(i.mnemonic, "pmullw") << std::hex << i.address;
            EXPECT_TRUE(std::regex_match(i.operands, std::regex("%mm[0-7],%mm[0-7]")))
                << i.operands;
            // "%mm" and a digit are four characters. The multiplier is the source operand, so the
            // product replaces the loaded word and the multiplier survives.
            if (multiplier.empty()) multiplier = i.operands.substr(0, 4);
            EXPECT_EQ(i.operands.substr(0, 4), multiplier) << std::hex << i.address;
        }
        for (std::uint64_t w = 0; w < 4; ++w) expectMemory("paddusw", addend, 32 * g + 8 * w);
        for (std::uint64_t w = 0; w < 4; ++w) expectMemory("movntq", result, 32 * g + 8 * w);
    }

    // EMMS comes after the last jump back, before the return.
    std::uint64_t lastBackward = 0;
    for (const auto& i : code) {
        auto target = jumpTarget(i);
        // Addresses ascend, so the last assignment is the highest backward jump, which takes in
        // the loop over the passes as well.
        if (target && *target < i.address) lastBackward = i.address;
    }
    std::optional<std::uint64_t> emms, ret;
    for (const auto& i : code) {
        if (i.mnemonic == "emms" && !emms) emms = i.address;
        if (i.mnemonic == "ret" && !ret) ret = i.address;
    }
    ASSERT_TRUE(emms) << "no emms";
    ASSERT_TRUE(ret);
    // MMX shares its registers with the x87 unit, so EMMS has to run once no pass can follow and
    // before the caller gets control.
    EXPECT_GT(*emms, lastBackward);
    EXPECT_LT(*emms, *ret);
}

}  // namespace
}  // namespace quintora::mem
