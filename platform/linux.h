#pragma once
// The calls this project makes that only Linux has. Everything else in the tree
// is POSIX; a port replaces this header's implementation and nothing more.
// Failures come back as from the system call: -1 with errno set.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <vector>

namespace quintora::platform {

// Up to n bytes from the kernel's secure random source (getrandom): the count
// read, or -1 with errno set.
ssize_t readSystemRandom(void* buffer, std::size_t n);

// The running program's own file, symbolic links resolved. Throws
// std::filesystem::filesystem_error when the system cannot tell.
std::filesystem::path executablePath();

// A pipe whose two ends are close-on-exec from the start, so that no program
// started meanwhile inherits them: 0, or -1 with errno set.
int closeOnExecPipe(int fds[2]);

// A close-on-exec descriptor that becomes readable when the child exits
// (pidfd_open), or -1 with errno set where the kernel has none.
int exitDescriptor(pid_t child);

// Asks for SIGKILL to the calling process when the thread that started it ends
// (PR_SET_PDEATHSIG): 0, or -1 with errno set. Async-signal-safe, for a child
// between fork and exec.
int endWithStartingThread();

// Waits until the kernel has written back everything cached for the file
// system that holds the directory (syncfs): 0, or -1 with errno set.
int syncFileSystemOf(const std::filesystem::path& directory);

// Whether the file is marked immutable or append-only (chattr +i, +a), which
// no rename may replace and no write change: 1 or 0 (0 too where the file
// system keeps no such marks), or -1 with errno set.
int isImmutable(const std::filesystem::path& file);

// How many processors this process may run on (its affinity mask), or 0 when
// the system cannot tell.
unsigned processorsAllowed();

// Landlock (Linux 5.13 and later, no privilege needed): a ruleset that lets a
// process create, change or remove files only beneath the folders, reading
// and running programs staying allowed everywhere. Its close-on-exec
// descriptor, or -1 with errno set: ENOSYS or EOPNOTSUPP where the kernel has
// no Landlock or has it switched off, else why a folder could not be added.
int writeOnlyBeneathRuleset(const std::vector<std::filesystem::path>& folders);

// Applies such a ruleset to the calling process and whatever it runs, for
// good (it gives up gaining privileges first, as Landlock requires): 0, or -1
// with errno set. Async-signal-safe, for a child between fork and exec.
int restrictToRuleset(int ruleset);

}  // namespace quintora::platform
