#include "platform/room.h"

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

#include "platform/io.h"

namespace quintora::platform {

int roomOf(const std::filesystem::path& path, Room& room) {
    struct statvfs fs {};
    if (retryOnEintr([&] { return ::statvfs(path.c_str(), &fs); }) != 0) return errno;
    room.freeBytes = std::uint64_t(fs.f_bavail) * fs.f_frsize;
    // File systems that make inodes as they go (btrfs, for one) report none at all.
    room.freeInodes = fs.f_files == 0 ? std::numeric_limits<std::uint64_t>::max() : fs.f_favail;
    return 0;
}

}  // namespace quintora::platform
