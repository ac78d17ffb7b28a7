#pragma once
// Where the quintora command finds its modules and its key file. Installed, it
// finds both relative to itself: PREFIX/bin/quintora, the modules in
// PREFIX/libexec/quintora/ and the key file PREFIX/etc/quintora/keys.txt. A
// quintora with no module folder there (the build tree's, or a copy) takes the
// modules beside it and the build's key file.

#include <filesystem>
#include <string>

#include "seal/keyfile.h"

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

// The message of a key file that could not be read; for the default one
// refused with EACCES (installed, only the quintora group reads it), with
// how to join the group.
std::string keyFileAdvice(const std::string& message, bool isDefault, int error);

// The key file keyFileToRead(given) names, read: KeyFileError as
// KeyFile::read, its message as keyFileAdvice makes it.
keys::KeyFile readKeyFile(const std::string& given);

}  // namespace quintora::host
