#pragma once
// The file calls of the measurement behind one table, so that tests can make
// any of them fail or watch it. The shipped program uses realSystemCalls().

#include <sys/types.h>

#include <cstddef>

namespace quintora::disktest {

struct SystemCalls {
    int (*open)(const char* name, int flags, mode_t mode);
    int (*fcntl)(int fd, int command, int argument);
    ssize_t (*write)(int fd, const void* data, std::size_t size);
    ssize_t (*read)(int fd, void* data, std::size_t size);
    int (*close)(int fd);
    int (*unlink)(const char* name);
    int (*flock)(int fd, int operation);
};

const SystemCalls& realSystemCalls();

}  // namespace quintora::disktest
