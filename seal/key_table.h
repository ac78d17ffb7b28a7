#pragma once
// The one table of key material: every entry of the key file, the module whose
// binary holds it and the C++ name of the split block it becomes. The key file
// reader, the key tool (and through it the build), the verifier and the tests
// all read it; a block is always one byte longer than its longest text, so that
// at least one zero byte ends the text.

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace quintora::seal {

enum class Module { cpu, mem, gpu, disk };

inline constexpr std::array<std::string_view, 4> kModuleNames = {"cpu", "mem", "gpu", "disk"};

constexpr std::string_view moduleName(Module module) {
    return kModuleNames[static_cast<std::size_t>(module)];
}

constexpr std::optional<Module> moduleByName(std::string_view name) {
    for (std::size_t i = 0; i < kModuleNames.size(); ++i) {
        if (kModuleNames[i] == name) return static_cast<Module>(i);
    }
    return std::nullopt;
}

// The blocks a module may link (declared in seal/split_text.h): the salt that
// joins the checksum in the AES key, the key of the score code, and the disk
// module's salt that joins the checksum in the key of its score code.
inline constexpr std::string_view kSaltBlock = "moduleSalt";
inline constexpr std::string_view kMacKeyBlock = "moduleMacKey";
inline constexpr std::string_view kScoreSaltBlock = "moduleScoreSalt";

struct KeyEntry {
    std::string_view name;  // in the key file
    Module module;
    std::string_view block;  // the SplitText symbol it becomes
    std::size_t minLength;   // bytes
    std::size_t maxLength;

    constexpr std::size_t blockSize() const { return maxLength + 1; }
};

inline constexpr KeyEntry kKeyEntries[] = {
    {"cpu.salt", Module::cpu, kSaltBlock, 1, 63},
    {"cpu.mac_key", Module::cpu, kMacKeyBlock, 1, 79},
    {"mem.salt", Module::mem, kSaltBlock, 1, 47},
    {"mem.mac_key", Module::mem, kMacKeyBlock, 1, 79},
    {"gpu.salt", Module::gpu, kSaltBlock, 1, 63},
    {"gpu.mac_key", Module::gpu, kMacKeyBlock, 1, 79},
    {"disk.salt", Module::disk, kSaltBlock, 61, 61},
    {"disk.score_salt", Module::disk, kScoreSaltBlock, 61, 61},
};

// The entry of a module's block; nullptr when the module has no such block.
constexpr const KeyEntry* keyEntry(Module module, std::string_view block) {
    for (const auto& entry : kKeyEntries) {
        if (entry.module == module && entry.block == block) return &entry;
    }
    return nullptr;
}

}  // namespace quintora::seal
