#include "host/paths.h"

namespace quintora::host {

std::filesystem::path moduleDirectory() {
    return std::filesystem::canonical("/proc/self/exe").parent_path();
}

std::filesystem::path defaultKeyFile() {
    return QUINTORA_DEFAULT_KEY_FILE;
}

}  // namespace quintora::host
