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

bool isHeld(const struct stat& st, int held) {
    struct stat ours;
    return held >= 0 && fstat(held, &ours) == 0 && sameFile(st, ours);
}

// Why the open file cannot be used, or nullptr. The name may sit in a directory
// others can write to: anything but a regular file with one link, still under
// the name, could be somebody else's data, and so could a file of another user
// that was there before the open.
const char* refusal(const std::string& name, int fd, bool created, int held) {
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        return "not a regular file with a single link";
    }
    if (!created && st.st_uid != geteuid() && !isHeld(st, held)) return "owned by another user";
    struct stat named;
    // The run that held it may have removed it, and another made a new one,
    // between our open and our lock.
    if (lstat(name.c_str(), &named) != 0 || !sameFile(st, named)) {
        return "replaced while it was opened";
    }
    return nullptr;
}

}  // namespace

OpenedFile OpenFile(const std::string& name, int flags, mode_t mode, const SystemCalls& calls,
                    const OwnFile& own) {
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
            if (own.created) own.created(true);
        } else if (errno == EEXIST) {
            fd = calls.open(name.c_str(), openFlags & ~O_CREAT, mode);
        }
    } else {
        fd = calls.open(name.c_str(), openFlags, mode);
    }
    if (fd < 0) return failed(name, std::strerror(errno));
    // Only our own name goes, and only a file we made: a link planted to it
    // keeps it.
    auto giveUp = [&](OpenedFile why) {
        calls.close(fd);
        if (created) {
            calls.unlink(name.c_str());
            if (own.created) own.created(false);
        }
        return why;
    };

    // A file another run holds is that run's; never written, never removed.
    // Any other failure to lock (ENOLCK on NFS) leaves a file we made ours.
    if ((flags & O_CREAT) && calls.flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno;
        if (error == EWOULDBLOCK) {
            // Another run holds it, so it is theirs: kept, and no longer ours
            // for the signal handler to remove.
            calls.close(fd);
            if (created && own.created) own.created(false);
            return failed(name, "in use by another run");
        }
        return giveUp(failed(name, std::strerror(error)));
    }
    if (const char* reason = refusal(name, fd, created, own.held)) {
        return giveUp(failed(name, reason));
    }
    std::string refused = switchOffCaching(fd, calls);
    if (!refused.empty()) return giveUp({-1, refused});
    return {fd, ""};
}

}  // namespace quintora::disktest::directio
