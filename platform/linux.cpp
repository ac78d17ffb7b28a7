#include "platform/linux.h"

#include <fcntl.h>
#include <sys/random.h>
#include <unistd.h>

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

}  // namespace quintora::platform
