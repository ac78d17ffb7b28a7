#pragma once
// Whole files in and out, for every command that reads a file it is given or
// writes one it is asked for. Errors are std::system_error carrying the errno,
// whose what() reads "cannot read PATH: REASON" or "cannot write PATH: REASON".
// An output never replaces an input of the process: the writer knows them.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace quintora::platform {

// Notes a file this process reads (the store and its journals, the key file;
// readFileBounded notes what it reads), which no output may then replace: the
// same file through any name or link, or the same path if it is created later.
void noteInput(const std::filesystem::path& path);
// Forgets every input noted: for a process that runs one command after another.
void forgetInputs();

// An output that would replace an input: "cannot write NAME: it is INPUT,
// which this command reads", or "...: this command reads it" when INPUT is
// NAME (errno EEXIST).
class OutputIsInput : public std::system_error {
public:
    OutputIsInput(const std::string& name, const std::string& input);
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// The file's bytes, at most limit of them (EFBIG beyond), read from its
// descriptor so that an unreadable file is never taken for an empty one. The
// file is noted as an input.
std::string readFileBounded(const std::string& path, std::size_t limit);
// The same for a descriptor that is already open (standard input); name is
// what the message calls it.
std::string readDescriptorBounded(int fd, const std::string& name, std::size_t limit);

// Where an output file's bytes go.
enum class OutputKind {
    file,        // a regular file, or none yet: written beside it and renamed over it
    stream,      // a FIFO or character device: opened and written as it is
    descriptor,  // /dev/stdout, /dev/fd/N and the like: this process's open descriptor
};

struct OutputTarget {
    OutputKind kind = OutputKind::file;
    std::filesystem::path path;  // symbolic links followed to the name they end at
    int fd = -1;                 // for a descriptor
};

// Resolves what NAME names, following symbolic links (a dangling one to the
// file it would create). Refuses (EISDIR, ENOTDIR, ENOENT for a missing
// folder, EINVAL for a block device or socket, ELOOP) what no output should go to.
OutputTarget outputTarget(const std::string& name);

// Checks, before any work is done for it, that NAME can take an output: the
// target is acceptable and no input (OutputIsInput), a file's folder may be
// written and the file is not immutable or append-only (EPERM), a device or
// descriptor accepts a write (a zero-length write finds a closed descriptor).
// A FIFO is not opened: that would wait for its reader.
void checkOutput(const std::string& name);

// Writes content to NAME, unless it is an input (OutputIsInput). A file is
// written beside it and renamed over it, so that a reader never sees half of
// it and a failed write leaves the old file as it was: NAME.part-PID, created
// new (EEXIST when a file of that name is there already, whoever made it),
// with the replaced file's permissions and, when root writes it, its owner and
// group. A FIFO, a device or a descriptor is written directly, never replaced;
// the wait for a FIFO's reader ends (EINTR) at a signal the process handles,
// such as the INT or TERM that StopSignals catches.
void writeOutput(const std::string& name, std::string_view content);

// Whether fd takes a write: 0, or the errno of a zero-length write to it.
int probeWrite(int fd);

}  // namespace quintora::platform
