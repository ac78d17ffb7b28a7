#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "disktest/directio/direct_io.h"

namespace quintora::disktest::directio {
namespace {

OpenedFile failed(const std::string& name, const char* reason) {
    return {-1, "open " + name + ": " + reason};
}

}  // namespace

OpenedFile OpenFile(const std::string& name, int flags, mode_t mode, const SystemCalls& calls) {
    // O_NONBLOCK keeps a FIFO planted under the name from stalling the open until
    // someone reads it; the type check below then turns it away.
    const int openFlags = flags | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool created = false;
    int fd;
    if (flags & O_CREAT) {
        // Knowing whether we made the file tells us whether a refusal may remove it.
        fd = calls.open(name.c_str(), openFlags | O_EXCL, mode);
        if (fd >= 0) {
            created = true;
        } else if (errno == EEXIST) {
            fd = calls.open(name.c_str(), openFlags & ~O_CREAT, mode);
        }
    } else {
        fd = calls.open(name.c_str(), openFlags, mode);
    }
    if (fd < 0) return failed(name, std::strerror(errno));

    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        calls.close(fd);
        // Only our own name goes: a link planted to a file we made keeps it.
        if (created) calls.unlink(name.c_str());
        return failed(name, "not a regular file with a single link");
    }
    std::string refusal = switchOffCaching(fd, calls);
    if (!refusal.empty()) {
        calls.close(fd);
        if (created) calls.unlink(name.c_str());
        return {-1, refusal};
    }
    return {fd, ""};
}

}  // namespace quintora::disktest::directio
