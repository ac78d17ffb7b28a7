#pragma once
// Where the quintora command finds its modules and its key file.

#include <filesystem>

namespace quintora::host {

// The folder that holds the module programs.
std::filesystem::path moduleDirectory();

// The key file read when no --keys is given.
std::filesystem::path defaultKeyFile();

}  // namespace quintora::host
