#include "mem/stream_loop.h"

namespace quintora::mem {
namespace {

// Four 16-bit lanes of 77.
constexpr std::uint64_t kMultiplierLanes = 0x004D004D004D004DULL;

}  // namespace

// One 32-byte group g of a block: four 64-bit loads of the multiplicand, the
// lane multiply by 77 (PMULLW, products wrap), the saturating add of the addend
// straight from memory (PADDUSW), four non-temporal stores. The assembler
// evaluates the offsets, so each group is written once with its number.
// clang-format off
#define QUINTORA_MEM_LANES(g)                   \
    "movq 32*" #g "+0(%[pm]), %%mm0\n\t"        \
    "movq 32*" #g "+8(%[pm]), %%mm1\n\t"        \
    "movq 32*" #g "+16(%[pm]), %%mm2\n\t"       \
    "movq 32*" #g "+24(%[pm]), %%mm3\n\t"
#define QUINTORA_MEM_COMBINE(g)                 \
    "pmullw %%mm7, %%mm0\n\t"                   \
    "pmullw %%mm7, %%mm1\n\t"                   \
    "pmullw %%mm7, %%mm2\n\t"                   \
    "pmullw %%mm7, %%mm3\n\t"                   \
    "paddusw 32*" #g "+0(%[pa]), %%mm0\n\t"     \
    "paddusw 32*" #g "+8(%[pa]), %%mm1\n\t"     \
    "paddusw 32*" #g "+16(%[pa]), %%mm2\n\t"    \
    "paddusw 32*" #g "+24(%[pa]), %%mm3\n\t"    \
    "movntq %%mm0, 32*" #g "+0(%[pr])\n\t"      \
    "movntq %%mm1, 32*" #g "+8(%[pr])\n\t"      \
    "movntq %%mm2, 32*" #g "+16(%[pr])\n\t"     \
    "movntq %%mm3, 32*" #g "+24(%[pr])\n\t"
// Groups 0 to 7 each fetch one 64-byte line of the next block of both sources,
// so the eight of them cover that block exactly.
#define QUINTORA_MEM_GROUP_PREFETCHING(g)       \
    "prefetchnta 512+64*" #g "(%[pm])\n\t"      \
    QUINTORA_MEM_LANES(g)                       \
    "prefetchnta 512+64*" #g "(%[pa])\n\t"      \
    QUINTORA_MEM_COMBINE(g)
#define QUINTORA_MEM_GROUP(g) QUINTORA_MEM_LANES(g) QUINTORA_MEM_COMBINE(g)
// clang-format on

void streamPasses(const std::uint16_t* addend, const std::uint16_t* multiplicand,
                  std::uint16_t* result, std::uint64_t blocks, std::uint64_t passes) {
    // One asm statement for the whole loop: written with intrinsics, current GCC
    // may carry the MMX operations out in SSE registers with other instructions.
    // EMMS ends the statement, before any call: the x86-64 calling convention
    // requires x87 mode at every call, and the clock reading comes next.
    const std::uint16_t* pa;
    const std::uint16_t* pm;
    std::uint16_t* pr;
    std::uint64_t left;
    asm volatile(
        "movq %[lanes], %%mm7\n\t"
        "test %[passes], %[passes]\n\t"
        "jz 4f\n"
        "1:\n\t"
        "mov %[addend], %[pa]\n\t"
        "mov %[multiplicand], %[pm]\n\t"
        "mov %[result], %[pr]\n\t"
        "mov %[blocks], %[left]\n\t"
        "test %[left], %[left]\n\t"
        "jz 3f\n\t"
        ".p2align 6\n"
        "2:\n\t"
        QUINTORA_MEM_GROUP_PREFETCHING(0) QUINTORA_MEM_GROUP_PREFETCHING(1)
        QUINTORA_MEM_GROUP_PREFETCHING(2) QUINTORA_MEM_GROUP_PREFETCHING(3)
        QUINTORA_MEM_GROUP_PREFETCHING(4) QUINTORA_MEM_GROUP_PREFETCHING(5)
        QUINTORA_MEM_GROUP_PREFETCHING(6) QUINTORA_MEM_GROUP_PREFETCHING(7)
        QUINTORA_MEM_GROUP(8) QUINTORA_MEM_GROUP(9) QUINTORA_MEM_GROUP(10)
        QUINTORA_MEM_GROUP(11) QUINTORA_MEM_GROUP(12) QUINTORA_MEM_GROUP(13)
        QUINTORA_MEM_GROUP(14) QUINTORA_MEM_GROUP(15)
        "add $512, %[pa]\n\t"
        "add $512, %[pm]\n\t"
        "add $512, %[pr]\n\t"
        "dec %[left]\n\t"
        "jnz 2b\n"
        "3:\n\t"
        "dec %[passes]\n\t"
        "jnz 1b\n"
        "4:\n\t"
        "emms\n\t"
        : [passes] "+r"(passes), [pa] "=&r"(pa), [pm] "=&r"(pm), [pr] "=&r"(pr),
          [left] "=&r"(left)
        : [addend] "r"(addend), [multiplicand] "r"(multiplicand), [result] "r"(result),
          [blocks] "r"(blocks), [lanes] "m"(kMultiplierLanes)
        : "mm0", "mm1", "mm2", "mm3", "mm7", "st", "st(1)", "st(2)", "st(3)", "st(4)", "st(5)",
          "st(6)", "st(7)", "cc", "memory");
}

#undef QUINTORA_MEM_GROUP
#undef QUINTORA_MEM_GROUP_PREFETCHING
#undef QUINTORA_MEM_COMBINE
#undef QUINTORA_MEM_LANES

}  // namespace quintora::mem
