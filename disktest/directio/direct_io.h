#pragma once
// Opening the measurement's file with the page cache switched off for the
// descriptor, so that its writes and reads reach the device.

#include <sys/types.h>

#include <functional>
#include <string>

#include "disktest/system_calls.h"

namespace quintora::disktest::directio {

struct OpenedFile {
    int fd = -1;
    std::string error;  // set when fd is -1
    explicit operator bool() const { return fd >= 0; }
};

// What a caller holds of the run's file, for OpenFile.
struct OwnFile {
    // Told true right after the open created the file, before the lock and the
    // checks (so that a signal handler can remove it from then on), and false
    // when it is removed again on a refusal.
    std::function<void(bool made)> created;
    // A descriptor of the run's own file (its lock), or -1: that file passed
    // the owner check when it was made.
    int held = -1;
};

// Opens the name with the flags and permission bits, then switches caching off.
// The file may sit in a directory others can write to, so a symlink under the
// name is never followed, and anything but a regular file with one link, still
// under the name, counts as a failed open; so does a file of another user that
// was there before (a file this call created is the run's, whatever owner the
// mount reports: NFS root_squash, FAT or CIFS with uid=), unless it is own.held's.
// With O_CREAT the file is also locked (flock, exclusive) for the caller as
// long as the descriptor, or a duplicate of it, stays open; a file another
// holds that lock on is a failed open. Errors: "open NAME: REASON", or the
// platform's refusal text of the switch. A file this call created is removed
// again when it is refused or cannot be locked, and only then.
OpenedFile OpenFile(const std::string& name, int flags, mode_t mode,
                    const SystemCalls& calls = realSystemCalls(), const OwnFile& own = {});

// The platform half of OpenFile: switches caching off for the descriptor and
// drops O_NONBLOCK again. Returns the refusal text, or "" on success.
std::string switchOffCaching(int fd, const SystemCalls& calls);

}  // namespace quintora::disktest::directio
