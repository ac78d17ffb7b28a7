#pragma once
// The file and the fallback directory of one disk run.

#include <string>

#include "disktest/directio/direct_io.h"
#include "disktest/signal_cleanup.h"
#include "disktest/system_calls.h"

namespace quintora::disktest {

// Every name a run may use is prepared when it starts, so that a signal handler
// can remove what the run made (see SignalCleanup) for the whole run. What the
// run still holds when this is destroyed is removed: a failed run must not leave
// up to a gigabyte behind. Only a file the run owns, open and locked, is ever
// removed.
class RunFiles {
public:
    // fileName: the file in the directory under test. The fallback directory
    // goes under TMPDIR (else /tmp).
    RunFiles(std::string fileName, const SystemCalls& calls);
    ~RunFiles();
    RunFiles(const RunFiles&) = delete;
    RunFiles& operator=(const RunFiles&) = delete;

    // The file name in use: the one given until useFallback.
    const std::string& name() const { return *name_; }

    // Makes a fresh directory of the run's own and uses the file in it. A
    // directory that cannot be made leaves the name at the file-system root.
    void useFallback();

    // For directio::OpenFile of the file in use: a file it creates is held for
    // the signal handler at once, and once the run owns its file, that file
    // is the run's whatever owner the mount reports.
    directio::OwnFile ownFile();

    // Takes over the file just opened on fd, whose lock makes it the run's
    // (see directio::OpenFile): the lock is kept on a descriptor of its own
    // until the file is removed, so closing fd keeps the file the run's.
    // Returns 0, or the errno when no descriptor was left for the lock; the
    // file is then removed (the caller still closes fd).
    int own(int fd);

    // Remove the file, then the directory; false when that fails (the run
    // still holds it, and the destructor tries again).
    bool removeFile();
    bool removeDir();

private:
    const SystemCalls& calls_;
    const std::string primary_;
    std::string dir_;    // TMPDIR/QuintoraDisk.XXXXXX, completed by mkdtemp
    std::string inDir_;  // the file in it
    const std::string atRoot_;
    const std::string* name_ = &primary_;
    int lockFd_ = -1;  // >= 0 while the run owns the file
    bool dirMade_ = false;
    SignalCleanup cleanup_;  // last, so that every name above is ready first
};

}  // namespace quintora::disktest
