#include "platform/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <optional>
#include <system_error>
#include <vector>

#include "platform/fd.h"
#include "platform/input.h"
#include "platform/io.h"
#include "platform/linux.h"

namespace quintora::platform {
namespace {

namespace fs = std::filesystem;

// As many links as the kernel follows in one path before it gives up.
constexpr int kMostLinks = 40;

[[noreturn]] void fail(int error, const std::string& what, const fs::path& path) {
    throw std::system_error(error, std::generic_category(), "cannot " + what + " " + path.string());
}

// A file the process reads: by device and inode while it exists, and by the
// path it was named by for when it does not yet (a store about to be created).
struct Input {
    std::string name;
    fs::path path;
    bool exists = false;
    dev_t device = 0;
    ino_t inode = 0;
};

std::mutex gInputsMutex;
std::vector<Input> gInputs;

// The input that the target is, if any.
std::optional<std::string> inputAt(const OutputTarget& target) {
    struct stat st;
    const bool exists = target.kind == OutputKind::descriptor
                            ? ::fstat(target.fd, &st) == 0
                            : ::stat(target.path.c_str(), &st) == 0;
    std::lock_guard lock(gInputsMutex);
    for (const Input& input : gInputs) {
        const bool same =
            exists && input.exists && input.device == st.st_dev && input.inode == st.st_ino;
        if (same || (target.kind != OutputKind::descriptor && input.path == target.path)) {
            return input.name;
        }
    }
    return std::nullopt;
}

void refuseInput(const OutputTarget& target, const std::string& name) {
    if (auto input = inputAt(target)) throw OutputIsInput(name, *input);
}

// "/proc/PID/fd" or "/proc/PID/task/TID/fd" of this process: the folder
// /dev/stdout, /dev/fd and /proc/self/fd lead to.
bool isOwnDescriptorFolder(const fs::path& folder) {
    // The folder passed in is already canonical, so /proc/self appears as the process number. In
    // the task form the thread number is dropped unchecked.
    const fs::path own = fs::path("/proc") / std::to_string(::getpid());
    if (folder == own / "fd") return true;
    return folder.filename() == "fd" && folder.parent_path().parent_path() == own / "task";
}

int descriptorNumber(const std::string& name) {
    // Nine digits stay below the int limit, so stoi cannot throw; a sign or a blank is refused as
    // well.
    if (name.empty() || name.size() > 9 || name.find_first_not_of("0123456789") != name.npos) {
        return -1;
    }
    return std::stoi(name);
}

// The folder of the name, links resolved; ENOENT or ENOTDIR when there is none.
fs::path folderOf(const fs::path& name, const std::string& original) {
    std::error_code ec;
    // Only the parent is resolved, because the last component may not exist yet. A bare "out.json"
    // has no parent until it is made absolute.
    fs::path folder = fs::canonical(fs::absolute(name).parent_path(), ec);
    if (ec) fail(ec.value(), "write", original);
    if (!fs::is_directory(folder, ec)) fail(ENOTDIR, "write", original);
    return folder;
}

// Gives the part file the replaced file's owner and group where only root
// could have, then its permissions, which the umask narrowed at creation (and
// a change of owner may have cleared): 0, or the errno.
int keepOwnerAndMode(int fd, const struct stat& old) {
    if (::geteuid() == 0 && ::fchown(fd, old.st_uid, old.st_gid) != 0) return errno;
    return ::fchmod(fd, old.st_mode & 07777) == 0 ? 0 : errno;
}

// The part file beside the target, written whole and closed.
fs::path writePart(const fs::path& target, std::string_view content, const std::string& original) {
    fs::path part = target;
    part += ".part-" + std::to_string(::getpid());
    struct stat old;
    const bool replacing = ::stat(target.c_str(), &old) == 0;
    // Created new, never followed: a part file someone else left there, or
    // a link in its place, would become the output.
    UniqueFd fd(retryOnEintr([&] {
        return ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                      replacing ? (old.st_mode & 0777) : 0666);
    }));
    if (!fd) {
        // A name already taken is named, so that whoever took it can be found.
        const int error = errno;
        fail(error, "write", error == EEXIST ? part : fs::path(original));
    }
    int error = replacing ? keepOwnerAndMode(fd.get(), old) : 0;
    if (error == 0) error = writeAll(fd.get(), content);
    if (error == 0 && ::fsync(fd.get()) != 0 && errno != EINVAL) error = errno;
    const int closed = fd.close();
    if (error == 0) error = closed;
    if (error != 0) {
        ::unlink(part.c_str());
        fail(error, "write", original);
    }
    return part;
}

void writeStream(const OutputTarget& target, std::string_view content,
                 const std::string& original) {
    // Not retried on EINTR: a FIFO waits here for its reader, and a signal the
    // process handles (Ctrl-C) is how a user says to stop waiting.
    UniqueFd fd(::open(target.path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY));
    if (!fd) fail(errno, "write", original);
    int error = writeAll(fd.get(), content);
    const int closed = fd.close();
    if (error == 0) error = closed;
    if (error != 0) fail(error, "write", original);
}

}  // namespace

OutputIsInput::OutputIsInput(const std::string& name, const std::string& input)
    : std::system_error(EEXIST, std::generic_category()),
      message_("cannot write " + name + ": " +
               (input == name ? "this command reads it"
                              : "it is " + input + ", which this command reads")) {}

void noteInput(const fs::path& path) {
    Input input;
    input.name = path.string();
    std::error_code ec;
    input.path = fs::weakly_canonical(fs::absolute(path), ec);
    struct stat st;
    input.exists = ::stat(path.c_str(), &st) == 0;
    if (input.exists) {
        input.device = st.st_dev;
        input.inode = st.st_ino;
    }
    std::lock_guard lock(gInputsMutex);
    gInputs.push_back(std::move(input));
}

void forgetInputs() {
    std::lock_guard lock(gInputsMutex);
    gInputs.clear();
}

std::string readDescriptorBounded(int fd, const std::string& name, std::size_t limit) {
    std::string text;
    if (int error = readAll(fd, text, limit)) fail(error, "read", name);
    return text;
}

std::string readFileBounded(const std::string& path, std::size_t limit) {
    UniqueFd fd(
        retryOnEintr([&] { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY); }));
    if (!fd) fail(errno, "read", path);
    noteInput(path);
    return readDescriptorBounded(fd.get(), path, limit);
}

OutputTarget outputTarget(const std::string& name) {
    if (name.empty()) fail(ENOENT, "write", name);
    fs::path at = name;
    // The first turn looks at the name itself, so after 40 links one turn is left to classify what
    // the last one names.
    for (int links = 0; links <= kMostLinks; ++links) {
        const fs::path folder = folderOf(at, name);
        const fs::path path = folder / at.filename();
        if (at.filename().empty() || at.filename() == "." || at.filename() == "..") {
            fail(EISDIR, "write", name);
        }
        // This comes before lstat because the entries here are links themselves: following one
        // would open the file anew or, for a pipe, lead to no real path.
        if (isOwnDescriptorFolder(folder)) {
            const int fd = descriptorNumber(at.filename().string());
            if (fd < 0) fail(ENOENT, "write", name);
            return {OutputKind::descriptor, path, fd};
        }
        struct stat st;
        if (::lstat(path.c_str(), &st) != 0) {
            // A dangling link ends here too, after a turn on its target, so the new file is
            // created where the link points.
            if (errno == ENOENT) return {OutputKind::file, path, -1};
            fail(errno, "write", name);
        }
        if (S_ISLNK(st.st_mode)) {
            std::error_code ec;
            const fs::path link = fs::read_symlink(path, ec);
            if (ec) fail(ec.value(), "write", name);
            // A relative link counts from the folder that holds it, not from the working
            // directory.
            at = link.is_absolute() ? link : folder / link;
            continue;
        }
        if (S_ISREG(st.st_mode)) return {OutputKind::file, path, -1};
        if (S_ISDIR(st.st_mode)) fail(EISDIR, "write", name);
        if (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode)) return {OutputKind::stream, path, -1};
        // A block device or a socket: writing over a disk is never what was meant.
        fail(EINVAL, "write", name);
    }
    fail(ELOOP, "write", name);
}

int probeWrite(int fd) {
    // A write of no bytes reports a closed or read-only descriptor as EBADF without adding output.
    return retryOnEintr([&] { return ::write(fd, "", 0); }) < 0 ? errno : 0;
}

void checkOutput(const std::string& name) {
    const OutputTarget target = outputTarget(name);
    refuseInput(target, name);
    switch (target.kind) {
        case OutputKind::file:
            if (::access(target.path.parent_path().c_str(), W_OK | X_OK) != 0) {
                fail(errno, "write", name);
            }
            // Found now, not by the rename after minutes of measuring.
            if (isImmutable(target.path) == 1) fail(EPERM, "write", name);
            return;
        case OutputKind::descriptor:
            if (int error = probeWrite(target.fd)) fail(error, "write", name);
            return;
        case OutputKind::stream: {
            struct stat st;
            if (::stat(target.path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode)) return;
            UniqueFd fd(retryOnEintr([&] {
                return ::open(target.path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
            }));
            if (!fd) fail(errno, "write", name);
            if (int error = probeWrite(fd.get())) fail(error, "write", name);
            return;
        }
    }
}

void writeOutput(const std::string& name, std::string_view content) {
    const OutputTarget target = outputTarget(name);
    refuseInput(target, name);
    if (target.kind == OutputKind::descriptor) {
        if (int error = writeAll(target.fd, content)) fail(error, "write", name);
        return;
    }
    if (target.kind == OutputKind::stream) return writeStream(target, content, name);
    const fs::path part = writePart(target.path, content, name);
    if (::rename(part.c_str(), target.path.c_str()) != 0) {
        const int error = errno;
        ::unlink(part.c_str());
        fail(error, "write", name);
    }
}

}  // namespace quintora::platform
