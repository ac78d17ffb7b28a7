#include "platform/linux.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace quintora::platform {

ssize_t readSystemRandom(void* buffer, std::size_t n) {
    return ::getrandom(buffer, n, 0);
}

std::filesystem::path executablePath() {
    return std::filesystem::canonical("/proc/self/exe");
}

int closeOnExecPipe(int fds[2]) {
    return ::pipe2(fds, O_CLOEXEC);
}

int exitDescriptor(pid_t child) {
    return static_cast<int>(::syscall(SYS_pidfd_open, child, 0));
}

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
    const int error = errno;
    ::close(fd);
    errno = error;
    return result;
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
        if (error == ENOTTY || error == EOPNOTSUPP || error == EINVAL) return 0;
        errno = error;
        return -1;
    }
    return (flags & (FS_IMMUTABLE_FL | FS_APPEND_FL)) != 0 ? 1 : 0;
}

}  // namespace quintora::platform
