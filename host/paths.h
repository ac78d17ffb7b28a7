#pragma once
// Where the quintora command finds its modules and its key file. Run from the
// build tree, the modules are beside it and the key file is the build's; once
// installed (anywhere else), both are found relative to the program itself:
// PREFIX/bin/quintora, PREFIX/libexec/quintora/, PREFIX/etc/quintora/keys.txt.

#include <filesystem>

namespace quintora::host {

struct Paths {
    std::filesystem::path moduleDir;
    std::filesystem::path keyFile;
};

// The paths for a quintora program at this location, symbolic links resolved.
Paths pathsFor(const std::filesystem::path& executable);

// The folder that holds the module programs.
std::filesystem::path moduleDirectory();

// The key file read when no --keys is given.
std::filesystem::path defaultKeyFile();

}  // namespace quintora::host
