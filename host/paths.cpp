/*
 * Picks the installed or the build layout by one test, whether the installed module folder exists;
 * the two lookups derive their defaults from that on each call.
 */
#include "host/paths.h"

#include "platform/linux.h"

namespace quintora::host {

Paths pathsFor(const std::filesystem::path& executable) {
    const std::filesystem::path dir = executable.parent_path();
    const std::filesystem::path installedModules =
        (dir / QUINTORA_INSTALLED_MODULE_DIR).lexically_normal();
    // The key file follows from the module folder's presence and is not itself looked for here.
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

}  // namespace quintora::host
