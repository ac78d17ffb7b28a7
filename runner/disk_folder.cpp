/*
 * Makes a folder for the disk module and finds out whether the module can be kept to writing
 * beneath it. The constructor makes the folder and then asks for a ruleset; where the kernel has
 * none to give, the folder is accepted only if its path is short enough and there is room. A
 * failure of these steps is left in error_ as text, and the destructor removes the folder with its
 * contents.
 */
#include "runner/disk_folder.h"

#include <stdlib.h>

#include <cerrno>
#include <climits>
#include <system_error>

#include "disktest/driver.h"
#include "platform/linux.h"

namespace quintora::runner {
namespace {

namespace fs = std::filesystem;

// Beyond the module's file: its block rounding and the file system's own
// bookkeeping for a file that size.
constexpr std::uint64_t kMarginBytes = 100'000'000;
constexpr std::uint64_t kNeededBytes = disktest::kTestSize + kMarginBytes;
// The module's deepest name under its folder: its TMPDIR fallback's file.
constexpr std::string_view kDeepestName = "/QuintoraDisk.XXXXXX/QuintoraTemp.DeleteMe";

std::string reasonOf(int error) {
    return std::generic_category().message(error);
}

}  // namespace

DiskConfinement systemConfinement() {
    return {platform::writeOnlyBeneathRuleset, platform::roomOf};
}

std::string unconfinedRefusal(const fs::path& folder, const platform::Room& room) {
    const std::string why = " (this kernel cannot keep the disk module from writing elsewhere)";
    const std::string at = folder.string();
    // PATH_MAX counts the closing null, hence >=. The deepest name has 42 characters, so with a
    // PATH_MAX of 4096 a folder path of 4054 is the first refused.
    if (at.size() + kDeepestName.size() >= PATH_MAX) {
        return "the path " + at + " is too long: the disk module's files under it would pass " +
               std::to_string(PATH_MAX) + " bytes" + why;
    }
    if (room.freeBytes < kNeededBytes) {
        return "not enough room for the disk measurement in " + at + ": " +
               std::to_string(room.freeBytes / 1'000'000) + " MB free, " +
               std::to_string(kNeededBytes / 1'000'000) + " MB needed" + why;
    }
    if (room.freeInodes == 0) return "no free inode for the disk measurement in " + at + why;
    return "";
}

DiskFolder::DiskFolder(const fs::path& under, const DiskConfinement& confinement) {
    std::string name = (fs::absolute(under) / ".quintora-disk-XXXXXX").string();
    if (::mkdtemp(name.data()) == nullptr) {
        error_ = "cannot make a folder in " + under.string() + ": " + reasonOf(errno);
        return;
    }
    // mkdtemp has put the real name in place of the X's. Set only on success, so the destructor
    // has nothing to remove after a failure.
    path_ = name;
    confine(confinement);
}

void DiskFolder::confine(const DiskConfinement& confinement) {
    ruleset_.reset(confinement.ruleset({path_}));
    if (ruleset_) return;
    // Saved at once, before another call can change it.
    const int error = errno;
    if (error != ENOSYS && error != EOPNOTSUPP) {
        error_ = "cannot confine the disk module to " + path_.string() + ": " + reasonOf(error);
        return;
    }
    platform::Room room;
    // This call returns its error number, 0 for success, so errno is not read here.
    if (const int failed = confinement.room(path_, room)) {
        error_ = "cannot tell the room in " + path_.string() + ": " + reasonOf(failed);
        return;
    }
    error_ = unconfinedRefusal(path_, room);
}

DiskFolder::~DiskFolder() {
    std::error_code ignored;
    // The error_code form keeps file system errors from being thrown out of the destructor.
    if (!path_.empty()) fs::remove_all(path_, ignored);
}

}  // namespace quintora::runner
