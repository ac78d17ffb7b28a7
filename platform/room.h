#pragma once
// How much a file system can still take. Failures come back as an errno value
// (0: none), as in io.h.

#include <cstdint>
#include <filesystem>

namespace quintora::platform {

struct Room {
    std::uint64_t freeBytes = 0;   // what an unprivileged writer may still fill
    std::uint64_t freeInodes = 0;  // files it may still make; UINT64_MAX: no fixed count
};

// The room on the file system that holds path (statvfs): 0, or the errno.
int roomOf(const std::filesystem::path& path, Room& room);

}  // namespace quintora::platform
