/*
 * Works out where the module programs and the key file lie from the running program's own
 * location, with the existence of the installed module folder deciding between the two layouts.
 * moduleDirectory and keyFileToRead both go through pathsFor and so agree on the layout, and
 * readKeyFile adds the group advice to a failed read.
 */
#include "host/paths.h"

#include <unistd.h>

#include <cerrno>

#include "platform/linux.h"

namespace quintora::host {

Paths pathsFor(const std::filesystem::path& executable) {
    const std::filesystem::path dir = executable.parent_path();
    const std::filesystem::path installedModules =
        (dir / QUINTORA_INSTALLED_MODULE_DIR).lexically_normal();
    if (!std::filesystem::is_directory(installedModules)) return {dir, QUINTORA_BUILD_KEY_FILE};
    return {installedModules, (dir / QUINTORA_INSTALLED_KEY_FILE).lexically_normal()};
}

std::filesystem::path moduleDirectory() {
    return pathsFor(platform::executablePath()).moduleDir;
}

std::filesystem::path keyFileToRead(const std::string& given) {
    return given.empty() ? pathsFor(platform::executablePath()).keyFile
                         : std::filesystem::path(given);
}

std::string keyFileAdvice(const std::string& message, bool isDefault, int error) {
    if (!isDefault || error != EACCES) return message;
    return message +
           " (only the quintora group may read it: sudo adduser $USER quintora, then log in "
           "again)";
}

keys::KeyFile readKeyFile(const std::string& given) {
    const std::filesystem::path file = keyFileToRead(given);
    try {
        return keys::KeyFile::read(file);
    } catch (const keys::KeyFileError& e) {
        // Asks again why the read failed: 0 means the file is readable and its content was
        // refused, so no advice is added.
        const int error = ::access(file.c_str(), R_OK) == 0 ? 0 : errno;
        throw keys::KeyFileError(keyFileAdvice(e.what(), given.empty(), error));
    }
}

}  // namespace quintora::host
