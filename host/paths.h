#pragma once
// Where the quintora command finds its modules and its key file. Installed, it
// finds both relative to itself: PREFIX/bin/quintora, the modules in
// PREFIX/libexec/quintora/ and the key file PREFIX/etc/quintora/keys.txt. A
// quintora with no module folder there (the build tree's, or a copy) takes the
// modules beside it and the build's key file.

#include <filesystem>
#include <string>

namespace quintora::host {

struct Paths {
    std::filesystem::path moduleDir;
    std::filesystem::path keyFile;
};

// The paths for a quintora program at this location, symbolic links resolved.
Paths pathsFor(const std::filesystem::path& executable);

// The folder that holds the module programs.
std::filesystem::path moduleDirectory();

// The key file a command reads: the one given with --keys, else its default.
std::filesystem::path keyFileToRead(const std::string& given);

}  // namespace quintora::host
