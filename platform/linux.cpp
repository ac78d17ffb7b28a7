/*
 * Wraps Linux system calls and turns their results into plain numbers, paths and descriptors. No
 * state is kept between calls, and a returned descriptor is the caller's to close. The Landlock
 * functions work as a pair: writeOnlyBeneathRuleset opens the folders and builds the rules ahead
 * of time, then restrictToRuleset applies them with two system calls, few enough for a child after
 * fork.
 */
#include "platform/linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <linux/landlock.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

#include "platform/fd.h"

// Debian's kernel headers may predate Landlock's third version; its value is
// the kernel's, fixed.
#ifndef LANDLOCK_ACCESS_FS_TRUNCATE
#define LANDLOCK_ACCESS_FS_TRUNCATE (1ULL << 14)
#endif

namespace quintora::platform {

// With flags 0 this waits until the kernel's pool is first seeded; a signal may cut a request
// above 256 bytes short.
ssize_t readSystemRandom(void* buffer, std::size_t n) {
    return ::getrandom(buffer, n, 0);
}

std::filesystem::path executablePath() {
    return std::filesystem::canonical("/proc/self/exe");
}

int closeOnExecPipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC);
}

// The child must not have been reaped yet, or its number may already belong to another process.
int exitDescriptor(pid_t child) {
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
}

// Covers only a death after this call, which is why becomeChild compares getppid afterwards.
int endWithStartingThread() {
    return ::prctl(PR_SET_PDEATHSIG, SIGKILL);
}

unsigned processorsAllowed() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
    return static_cast<unsigned>(CPU_COUNT(&set));
}

int syncFileSystemOf(const std::filesystem::path& directory) {
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return -1;
    const int result = ::syncfs(fd);
    // Kept because close may overwrite the errno that syncfs left.
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
}

namespace {

// Every right that changes the file system, as far as the kernel's Landlock
// knows them; the ones it does not know it cannot hand out either.
__u64 writeRights(long abi) {
    __u64 rights = LANDLOCK_ACCESS_FS_WRITE_FILE | LANDLOCK_ACCESS_FS_REMOVE_DIR |
                   LANDLOCK_ACCESS_FS_REMOVE_FILE | LANDLOCK_ACCESS_FS_MAKE_CHAR |
                   LANDLOCK_ACCESS_FS_MAKE_DIR | LANDLOCK_ACCESS_FS_MAKE_REG |
                   LANDLOCK_ACCESS_FS_MAKE_SOCK | LANDLOCK_ACCESS_FS_MAKE_FIFO |
                   LANDLOCK_ACCESS_FS_MAKE_BLOCK | LANDLOCK_ACCESS_FS_MAKE_SYM;
    // A right the kernel does not know would make creating the ruleset fail with EINVAL: version 2
    // gets REFER but not TRUNCATE.
    if (abi >= 2) rights |= LANDLOCK_ACCESS_FS_REFER;     // moves between folders
    if (abi >= 3) rights |= LANDLOCK_ACCESS_FS_TRUNCATE;  // truncate without opening
    return rights;
}

}  // namespace

int writeOnlyBeneathRuleset(const std::vector<std::filesystem::path>& folders) {
    const long abi =
        ::syscall(SYS_landlock_create_ruleset, nullptr, 0, LANDLOCK_CREATE_RULESET_VERSION);
    if (abi < 0) return -1;
    landlock_ruleset_attr attr{};
    // What is handled is denied unless a rule grants it, so an empty folder list forbids all of
    // these changes.
    attr.handled_access_fs = writeRights(abi);
    // A ruleset's descriptor is close-on-exec from the start.
    UniqueFd ruleset(
        static_cast<int>(::syscall(SYS_landlock_create_ruleset, &attr, sizeof attr, 0)));
    if (!ruleset) return -1;
    for (const std::filesystem::path& folder : folders) {
        UniqueFd dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!dir) return -1;
        landlock_path_beneath_attr beneath{};
        beneath.allowed_access = attr.handled_access_fs;
        beneath.parent_fd = dir.get();
        if (::syscall(SYS_landlock_add_rule, ruleset.get(), LANDLOCK_RULE_PATH_BENEATH, &beneath,
                      0) != 0) {
            return -1;
        }
    }
    return ruleset.release();
}

int restrictToRuleset(int ruleset) {
    // Without this an unprivileged process gets EPERM below. Descriptors already open keep their
    // access, such as the output pipes becomeChild has put in place.
    if (::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) return -1;
    return static_cast<int>(::syscall(SYS_landlock_restrict_self, ruleset, 0));
}

int isImmutable(const std::filesystem::path& file) {
    // Non-blocking: a FIFO without a writer must not stall the look.
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return -1;
    int flags = 0;
    const int rc = ::ioctl(fd, FS_IOC_GETFLAGS, &flags);
    const int error = errno;
    ::close(fd);
    if (rc != 0) {
        // The file system keeps no such flags, so nothing is marked; other errors stay failures.
        if (error == ENOTTY || error == EOPNOTSUPP || error == EINVAL) return 0;
        errno = error;
        return -1;
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ? 1 : 0;
}

}  // namespace quintora::platform
