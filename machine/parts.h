#pragma once
// The parts of the probe, each reading the system files under a root ("/" for
// the running system, a scratch tree in tests).

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace quintora::machine {

namespace fs = std::filesystem;

// cpu_model, cpu_sockets, cpu_cores, cpu_threads, cpu_governor, cpu_min_mhz, cpu_max_mhz.
nlohmann::json processorPart(const fs::path& root);

// memory_bytes, os, hostname, kernel, architecture.
nlohmann::json systemPart(const fs::path& root);

// What the machine id of a document is keyed with: the system's own id is never
// written out (systemd asks that it stay private), and another program's hash
// of it cannot be matched with this one.
inline constexpr std::string_view kMachineIdSalt = "quintora machine id";

// machine_id: the lower-case hex HMAC-SHA256 of the salt keyed by the id in
// `file` (platform::machineId), the same for every run on one installation;
// no member where the file gives no id.
nlohmann::json machineIdPart(const fs::path& file, std::string_view salt = kMachineIdSalt);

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
std::string lowerHex(std::string_view bytes);  // two lower-case hex digits a byte

}  // namespace quintora::machine
