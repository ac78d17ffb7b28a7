#pragma once
// The folder a disk run writes in, and what keeps the module inside it: the
// disk measured must be the disk asked for, whatever the module falls back to.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/fd.h"
#include "platform/room.h"

namespace quintora::runner {

// How a disk run is confined; the system's calls unless a test stands in.
struct DiskConfinement {
    // A ruleset letting a process write only beneath the folders, or -1 with
    // errno set (ENOSYS, EOPNOTSUPP: the kernel cannot confine).
    std::function<int(const std::vector<std::filesystem::path>&)> ruleset;
    // The room on a folder's file system: 0, or the errno.
    std::function<int(const std::filesystem::path&, platform::Room&)> room;
};
DiskConfinement systemConfinement();

// Why the module cannot be let loose in the folder where the kernel cannot
// confine it, or "": it would run out of room, of inodes or of path length
// and fall back to another disk.
std::string unconfinedRefusal(const std::filesystem::path& folder, const platform::Room& room);

// A folder of the disk run's own under the disk path, removed with what is in
// it, and a ruleset that lets the module write only beneath it. Where the
// kernel has no Landlock, the folder is checked instead (unconfinedRefusal).
class DiskFolder {
public:
    DiskFolder(const std::filesystem::path& under, const DiskConfinement& confinement);
    ~DiskFolder();
    DiskFolder(const DiskFolder&) = delete;
    DiskFolder& operator=(const DiskFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }
    // Why the run cannot go ahead, or "".
    const std::string& error() const { return error_; }
    // For ProcessOptions::confinement; -1 where the kernel cannot confine.
    int ruleset() const { return ruleset_.get(); }

private:
    void confine(const DiskConfinement& confinement);

    std::filesystem::path path_;
    std::string error_;
    platform::UniqueFd ruleset_;
};

}  // namespace quintora::runner
