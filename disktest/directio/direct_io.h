#pragma once
// Opening the measurement's file with the page cache switched off for the
// descriptor, so that its writes and reads reach the device.

#include <sys/types.h>

#include <string>

#include "disktest/system_calls.h"

namespace quintora::disktest::directio {

struct OpenedFile {
    int fd = -1;
    std::string error;  // set when fd is -1
    explicit operator bool() const { return fd >= 0; }
};

// Opens the name with the flags and permission bits, then switches caching off.
// The file may sit in a directory others can write to, so a symlink under the
// name is never followed, and anything but a regular file of the effective user
// with one link, still under the name, counts as a failed open. With O_CREAT
// the file is also locked (flock, exclusive) for the caller as long as the
// descriptor, or a duplicate of it, stays open; a file another holds that lock
// on is a failed open. Errors: "open NAME: REASON", or the platform's refusal
// text of the switch. A file this call created is removed again when it is
// refused, and only then.
OpenedFile OpenFile(const std::string& name, int flags, mode_t mode,
                    const SystemCalls& calls = realSystemCalls());

// The platform half of OpenFile: switches caching off for the descriptor and
// drops O_NONBLOCK again. Returns the refusal text, or "" on success.
std::string switchOffCaching(int fd, const SystemCalls& calls);

}  // namespace quintora::disktest::directio
