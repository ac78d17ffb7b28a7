#include "disktest/measurement.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "disktest/directio/direct_io.h"

namespace quintora::disktest {
namespace {

using Clock = std::chrono::steady_clock;  // monotonic, nanosecond ticks here

// Direct I/O needs the buffer aligned to the device's logical block; 4096 covers
// every disk in use. Zeroing touches every page, so that page faults land
// before the clock starts rather than inside the timed phase.
class AlignedBuffer {
public:
    explicit AlignedBuffer(std::size_t size) : size_(size) {
        if (size == 0) return;
        std::size_t rounded = (size + kBlockSize - 1) / kBlockSize * kBlockSize;
        data_.reset(static_cast<unsigned char*>(std::aligned_alloc(kBlockSize, rounded)));
        if (!data_) throw std::bad_alloc();
        std::memset(data_.get(), 0, rounded);
    }
    unsigned char* data() { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    struct Free {
        void operator()(unsigned char* p) const { std::free(p); }
    };
    std::unique_ptr<unsigned char, Free> data_;
    std::size_t size_;
};

double secondsOf(Clock::duration elapsed) {
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    return static_cast<double>(ns / 1'000'000'000) + static_cast<double>(ns % 1'000'000'000) / 1e9;
}

std::string systemTempDir() {
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir && *dir ? dir : "/tmp";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

// The file and fallback directory of one run. Whatever has not been removed
// when the run ends is removed here: a failed run must not leave up to a
// gigabyte behind.
class Leftovers {
public:
    explicit Leftovers(const SystemCalls& calls) : calls_(calls) {}
    ~Leftovers() {
        if (!file_.empty()) calls_.unlink(file_.c_str());
        if (!dir_.empty()) rmdir(dir_.c_str());
    }
    void fileMade(const std::string& name) { file_ = name; }
    void dirMade(const std::string& name) { dir_ = name; }
    bool removeFile() {
        if (calls_.unlink(file_.c_str()) != 0) return false;
        file_.clear();
        return true;
    }
    bool removeDir() {
        if (dir_.empty()) return true;
        if (rmdir(dir_.c_str()) != 0) return false;
        dir_.clear();
        return true;
    }

private:
    const SystemCalls& calls_;
    std::string file_;
    std::string dir_;
};

Measurement failure(std::string operation, std::string detail = "") {
    return {std::nullopt, std::move(operation), std::move(detail)};
}

bool writeBlock(const SystemCalls& calls, int fd, const unsigned char* block) {
    for (;;) {
        ssize_t n = calls.write(fd, block, kBlockSize);
        if (n < 0 && errno == EINTR) continue;
        // A short direct write leaves the rest unaligned; it only happens when the
        // disk is full, so it counts as a failure.
        return n == static_cast<ssize_t>(kBlockSize);
    }
}

bool readFully(const SystemCalls& calls, int fd, AlignedBuffer& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = calls.read(fd, buffer.data() + done, buffer.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;  // an error, or the end of a file that is too short
        done += static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

std::string tempFileName(const std::string& path) {
    std::string name = path;
    if (!name.ends_with('/') && !name.ends_with('\\')) name += '/';
    name += kTempFileName;
    std::size_t first = name.find_first_not_of(' ');
    std::size_t last = name.find_last_not_of(' ');
    return name.substr(first, last - first + 1);
}

std::uint64_t readSize(std::uint64_t size) {
    std::uint64_t whole = size / kBlockSize * kBlockSize;
    return whole < kMaxReadSize ? whole : kMaxReadSize;
}

// measure() without its handling of exhausted memory.
static Measurement measureOrThrow(const std::string& path, std::uint64_t size, const Seam& seam) {
    const SystemCalls& calls = *seam.calls;
    const int writeFlags = O_WRONLY | O_CREAT;  // no O_TRUNC: an existing file is overwritten
    std::string name = tempFileName(path);
    AlignedBuffer block(kBlockSize);
    Leftovers leftovers(calls);

    auto writeStart = Clock::now();
    directio::OpenedFile file = directio::OpenFile(name, writeFlags, 0666, calls);
    if (!file) {
        // The directory cannot be used: fall back to a fresh one of our own,
        // without a word. A directory that cannot be made leaves the name at the
        // file-system root, where the open usually fails and is reported.
        std::string pattern = systemTempDir() + "/QuintoraDisk.XXXXXX";
        std::string dir;
        if (mkdtemp(pattern.data())) {
            dir = pattern;
            leftovers.dirMade(dir);
        }
        name = dir + "/" + kTempFileName;
        writeStart = Clock::now();
        file = directio::OpenFile(name, writeFlags, 0666, calls);
        if (!file) return failure("open write", file.error);
    }
    leftovers.fileMade(name);

    const std::uint64_t blocks = size / kBlockSize;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        if (!writeBlock(calls, file.fd, block.data())) {
            calls.close(file.fd);
            return failure("write");
        }
    }
    // Never retried: the descriptor is gone whatever close reports.
    if (calls.close(file.fd) != 0) return failure("close write");
    const auto writeTime = Clock::now() - writeStart;
    const double writeSpeed = (static_cast<double>(size) / 1e6) / secondsOf(writeTime);

    if (seam.betweenPhases) seam.betweenPhases(name);

    AlignedBuffer readBuffer(readSize(size));
    const auto readStart = Clock::now();
    file = directio::OpenFile(name, O_RDONLY, 0666, calls);
    if (!file) return failure("open read");
    if (!readFully(calls, file.fd, readBuffer)) {
        calls.close(file.fd);
        return failure("read");
    }
    if (calls.close(file.fd) != 0) return failure("close read");
    const auto readTime = Clock::now() - readStart;

    if (!leftovers.removeFile() || !leftovers.removeDir()) return failure("delete");
    const double readSpeed = (static_cast<double>(readBuffer.size()) / 1e6) / secondsOf(readTime);
    return {Speeds{writeSpeed, readSpeed}, "", ""};
}

Measurement measure(const std::string& path, std::uint64_t size, const Seam& seam) {
    // The read buffer (100 MB) is allocated only after the write phase; without
    // this a refused allocation would end the process before the file is removed.
    try {
        return measureOrThrow(path, size, seam);
    } catch (const std::bad_alloc&) {
        return failure("allocate memory");
    }
}

Speeds RunTest(const std::string& path, std::uint64_t size, const Seam& seam) {
    Measurement m = measure(path, size, seam);
    if (m.speeds) return *m.speeds;
    if (!m.detail.empty()) std::printf("%s\n", m.detail.c_str());
    Error(m.operation);
}

Speeds RunTest(const std::string& path, std::uint64_t size) {
    return RunTest(path, size, {});
}

void Error(const std::string& operation) {
    std::printf("Error: Failed to %s\n", operation.c_str());
    std::fflush(stdout);
    std::exit(1);
}

}  // namespace quintora::disktest
