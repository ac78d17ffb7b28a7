#pragma once
// The machine context of a run: what a reader needs to judge its numbers.
// Collected once per run into the document's machine block; every key is
// documented in result/schema.json. What the system does not tell is null.

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/machine_id.h"

namespace quintora::machine {

struct ProbeSettings {
    unsigned threadsUsed = 1;                       // the processor tests' thread count
    std::optional<std::filesystem::path> diskPath;  // the disk measurement's directory, if taken
    std::optional<std::filesystem::path> keyFile;   // fingerprinted (SHA-256 of its bytes)
    std::filesystem::path machineIdFile = platform::kMachineIdFile;  // the system's id of it
};

// Processor, memory, system, virtualisation, the disk path's file system and
// device, the OpenCL platforms and devices, the modules' build and the key
// file's fingerprint. Never fails: a part that cannot be read is null.
nlohmann::json probe(const ProbeSettings& settings);

// How many processors this process may run on (its affinity mask), at least 1.
unsigned processorsAvailable();

}  // namespace quintora::machine
