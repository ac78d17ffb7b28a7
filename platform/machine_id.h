#pragma once
// The id the system gives this installation: what tells two machines of one
// host name apart.

#include <filesystem>
#include <string>

namespace quintora::platform {

// Where systemd (and D-Bus on other systems) keeps it: 32 hex digits and a line end.
inline const std::filesystem::path kMachineIdFile = "/etc/machine-id";

// The 32 hex digits the file holds, lower case; "" when it cannot be read or
// holds anything else (empty, "uninitialized" on a first boot, a long file).
std::string machineId(const std::filesystem::path& file = kMachineIdFile);

}  // namespace quintora::platform
