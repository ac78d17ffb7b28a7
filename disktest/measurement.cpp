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
#include "disktest/run_files.h"
#include "platform/io.h"

namespace quintora::disktest {
namespace {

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

Measurement failure(std::string operation, std::string detail = "") {
    return {std::nullopt, std::move(operation), std::move(detail)};
}

bool writeBlock(const SystemCalls& calls, int fd, const unsigned char* block) {
    ssize_t n = platform::retryOnEintr([&] { return calls.write(fd, block, kBlockSize); });
    // A short direct write leaves the rest unaligned; it only happens when the
    // disk is full, so it counts as a failure.
    return n == static_cast<ssize_t>(kBlockSize);
}

bool readFully(const SystemCalls& calls, int fd, AlignedBuffer& buffer) {
    std::size_t done = 0;
    while (done < buffer.size()) {
        ssize_t n = platform::retryOnEintr(
            [&] { return calls.read(fd, buffer.data() + done, buffer.size() - done); });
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
    RunFiles files(tempFileName(path), calls);
    AlignedBuffer block(kBlockSize);

    auto writeStart = seam.now();
    directio::OpenedFile file =
        directio::OpenFile(files.name(), writeFlags, 0666, calls, files.ownFile());
    if (!file) {
        // The directory cannot be used, or its file is another's: fall back to
        // a fresh directory of our own, without a word.
        files.useFallback();
        writeStart = seam.now();
        file = directio::OpenFile(files.name(), writeFlags, 0666, calls, files.ownFile());
        if (!file) return failure("open write", file.error);
    }
    if (int error = files.own(file.fd)) {
        calls.close(file.fd);
        return failure("open write", "open " + files.name() + ": " + std::strerror(error));
    }

    const std::uint64_t blocks = size / kBlockSize;
    for (std::uint64_t i = 0; i < blocks; ++i) {
        if (!writeBlock(calls, file.fd, block.data())) {
            calls.close(file.fd);
            return failure("write");
        }
    }
    // Never retried: the descriptor is gone whatever close reports.
    if (calls.close(file.fd) != 0) return failure("close write");
    const auto writeTime = seam.now() - writeStart;
    const double writeSpeed = (static_cast<double>(size) / 1e6) / secondsOf(writeTime);

    if (seam.betweenPhases) seam.betweenPhases(files.name());

    AlignedBuffer readBuffer(readSize(size));
    const auto readStart = seam.now();
    file = directio::OpenFile(files.name(), O_RDONLY, 0666, calls, files.ownFile());
    if (!file) return failure("open read");
    if (!readFully(calls, file.fd, readBuffer)) {
        calls.close(file.fd);
        return failure("read");
    }
    if (calls.close(file.fd) != 0) return failure("close read");
    const auto readTime = seam.now() - readStart;

    if (!files.removeFile() || !files.removeDir()) return failure("delete");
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
