#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "disktest/directio/direct_io.h"

namespace quintora::disktest::directio {
namespace {

OpenedFile failed(const std::string& name, const char* reason) {
    return {-1, "open " + name + ": " + reason};
}

bool sameFile(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Why the open file cannot be used, or nullptr. The name may sit in a directory
// others can write to: anything but a regular file of ours with one link, still
// under the name, could be somebody else's data.
const char* refusal(const std::string& name, int fd) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return "not a regular file with a single link";
    }
    if (st.st_uid != geteuid()) return "owned by another user";
    struct stat named;
    // The run that held it may have removed it, and another made a new one,
    // between our open and our lock.
    if (lstat(name.c_str(), &named) != 0 || !sameFile(st, named)) {
        return "replaced while it was opened";
    }
    return nullptr;
}

}  // namespace

OpenedFile OpenFile(const std::string& name, int flags, mode_t mode, const SystemCalls& calls) {
    // O_NONBLOCK keeps a FIFO planted under the name from stalling the open until
    // someone reads it; the checks below then turn it away.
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

    // A file another run holds is that run's; never written, never removed.
    if ((flags & O_CREAT) && flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        calls.close(fd);
        return failed(name, error == EWOULDBLOCK ? "in use by another run" : std::strerror(error));
    }
    if (const char* reason = refusal(name, fd)) {
        calls.close(fd);
        // Only our own name goes: a link planted to a file we made keeps it.
        if (created) calls.unlink(name.c_str());
        return failed(name, reason);
    }
    std::string refused = switchOffCaching(fd, calls);
    if (!refused.empty()) {
        calls.close(fd);
        if (created) calls.unlink(name.c_str());
        return {-1, refused};
    }
    return {fd, ""};
}

}  // namespace quintora::disktest::directio
