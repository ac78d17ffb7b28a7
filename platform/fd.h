#pragma once
// A file descriptor that closes itself.

#include <unistd.h>

#include <cerrno>
#include <utility>

namespace quintora::platform {

// Owns one descriptor (or none, -1) and closes it once, on destruction or
// reset. close is never retried: after an interrupted close the descriptor is
// gone already (see retryOnEintr).
class UniqueFd {
public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int get() const { return fd_; }
    explicit operator bool() const { return fd_ >= 0; }
    int release() { return std::exchange(fd_, -1); }
    void reset(int fd = -1) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = fd;
    }
    // Closes now and reports what close said: 0, or its errno. A file written
    // through the descriptor is whole only when this is 0 (NFS reports a
    // failed write-back here).
    int close() {
        if (fd_ < 0) return 0;
        const int rc = ::close(std::exchange(fd_, -1));
        return rc == 0 ? 0 : errno;
    }

private:
    int fd_ = -1;
};

}  // namespace quintora::platform
