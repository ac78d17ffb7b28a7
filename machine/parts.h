#pragma once
// The parts of the probe, each reading the system files under a root ("/" for
// the running system, a scratch tree in tests).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

namespace quintora::machine {

namespace fs = std::filesystem;

// cpu_model, cpu_sockets, cpu_cores, cpu_threads, cpu_governor, cpu_min_mhz, cpu_max_mhz.
nlohmann::json processorPart(const fs::path& root);

// memory_bytes, os, hostname, kernel, architecture.
nlohmann::json systemPart(const fs::path& root);

// hypervisor and container: the names, or null where none is detected.
nlohmann::json virtualizationPart(const fs::path& root);

// The disk block for a directory: path, filesystem, device, model, driver, rotational.
nlohmann::json diskPart(const fs::path& root, const fs::path& directory);

// Every OpenCL platform the ICD loader finds, with its devices; empty when
// there is no loader or no platform, null when the query failed or hung.
nlohmann::json openclPart();

// The lower-case hex SHA-256 of the file's bytes, or null when it cannot be read.
nlohmann::json fileFingerprint(const fs::path& file);

// Helpers shared by the parts.
std::string fileText(const fs::path& path);     // "" when unreadable
std::string firstLineOf(const fs::path& path);  // trimmed; "" when unreadable
nlohmann::json numberIn(const fs::path& path);  // the whole number it holds, or null
std::string trimmed(std::string text);

}  // namespace quintora::machine
