#include "disktest/run_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "disktest/measurement.h"

namespace quintora::disktest {
namespace {

std::string systemTempDir() {
    const char* dir = std::getenv("TMPDIR");
    std::string result = dir && *dir ? dir : "/tmp";
    while (result.size() > 1 && result.back() == '/') result.pop_back();
    return result;
}

}  // namespace

RunFiles::RunFiles(std::string fileName, const SystemCalls& calls)
    : calls_(calls),
      primary_(std::move(fileName)),
      dir_(systemTempDir() + "/QuintoraDisk.XXXXXX"),
      inDir_(dir_ + "/" + kTempFileName),
      atRoot_(std::string("/") + kTempFileName) {}

RunFiles::~RunFiles() {
    removeFile();
    removeDir();
}

void RunFiles::useFallback() {
    if (mkdtemp(dir_.data()) == nullptr) {
        name_ = &atRoot_;
        return;
    }
    // Same length: the prepared name changes in place.
    inDir_.replace(0, dir_.size(), dir_);
    dirMade_ = true;
    cleanup_.holdDir(dir_.c_str());
    name_ = &inDir_;
}

directio::OwnFile RunFiles::ownFile() {
    return {[this](bool made) { cleanup_.holdFile(made ? name_->c_str() : nullptr); }, lockFd_};
}

int RunFiles::own(int fd) {
    // Above the standard streams: with one of them closed, the lock must not
    // take its number.
    lockFd_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (lockFd_ < 0) {
        const int error = errno;
        // Still locked through fd: the file is ours to remove.
        calls_.unlink(name_->c_str());
        cleanup_.holdFile(nullptr);
        return error;
    }
    cleanup_.holdFile(name_->c_str());
    return 0;
}

bool RunFiles::removeFile() {
    if (lockFd_ < 0) return true;
    // Let go of the name before it goes: once removed it may become another
    // run's file, which a signal must not take with it.
    cleanup_.holdFile(nullptr);
    if (calls_.unlink(name_->c_str()) != 0) {
        cleanup_.holdFile(name_->c_str());
        return false;
    }
    // Never retried: the descriptor is gone whatever close reports.
    close(lockFd_);
    lockFd_ = -1;
    return true;
}

bool RunFiles::removeDir() {
    if (!dirMade_) return true;
    cleanup_.holdDir(nullptr);
    if (rmdir(dir_.c_str()) != 0) {
        cleanup_.holdDir(dir_.c_str());
        return false;
    }
    dirMade_ = false;
    return true;
}

}  // namespace quintora::disktest
