/*
 * Drives OpenFile against real files and checks the flags of the descriptors it returns, the page
 * cache, the error texts, and what stays on disk after a refusal. Tests that need a failure or a
 * race take a copy of realSystemCalls(), swap one entry and pass the copy to OpenFile. The
 * swapped-in functions capture nothing, so what they need sits in racingLink and lockError, which
 * must be set before the OpenFile call that uses them. A successful open hands its descriptor to
 * the test, which has to close it.
 */
#include "disktest/directio/direct_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <vector>

#include "testing/scratch.h"

namespace quintora::disktest::directio {
namespace {

using testkit::contentOf;
using testkit::residentPages;
using testkit::ScratchDir;
using testkit::writeFile;

TEST(OpenFile, BothModesGetDirectIoAndBlockingDescriptors) {
    ScratchDir dir;
    const std::string name = dir / "f";
    // The order matters: the first pass creates the file that the O_RDONLY pass then opens, which
    // would otherwise fail for want of a file.
    for (int flags : {O_WRONLY | O_CREAT, O_RDONLY}) {
        OpenedFile f = OpenFile(name, flags, 0666);
        ASSERT_TRUE(f) << f.error;
        int got = fcntl(f.fd, F_GETFL);
        EXPECT_TRUE(got & O_DIRECT) << flags;
        // OpenFile adds O_NONBLOCK to its open so that a FIFO cannot stall it; the flag has to be
        // gone again before the caller gets the descriptor.
        EXPECT_FALSE(got & O_NONBLOCK) << flags;
        // Close-on-exec belongs to the descriptor, not to the open file, so it is read with
        // F_GETFD and does not show in the F_GETFL result above.
        EXPECT_EQ(fcntl(f.fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        close(f.fd);
    }
}

TEST(OpenFile, ReadsNeitherComeFromNorStayInThePageCache) {
    ScratchDir dir;
    const std::string name = dir / "data";
    const std::size_t size = 64 * 4096;
    writeFile(name, std::string(size, 'd'));
    {
        int fd = open(name.c_str(), O_RDONLY);
        // POSIX_FADV_DONTNEED leaves dirty pages in the cache, so they are written out first. A
        // length of 0 in the advice means up to the end of the file.
        fsync(fd);
        posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        close(fd);
    }
    // The advice is no promise. With pages still resident, the count of zero expected after the
    // direct read could not be met, whatever OpenFile did.
    if (residentPages(name) != 0) GTEST_SKIP() << "the page cache would not drop the file";

    // O_DIRECT wants an aligned address and length; 64 * 4096 = 262144 is also a multiple of the
    // alignment, as aligned_alloc requires.
    void* buffer = std::aligned_alloc(4096, size);
    OpenedFile f = OpenFile(name, O_RDONLY, 0666);
    ASSERT_TRUE(f) << f.error;
    EXPECT_EQ(read(f.fd, buffer, size), static_cast<ssize_t>(size));
    close(f.fd);
    EXPECT_EQ(residentPages(name), 0u) << "a direct read went through the page cache";

    // The probe does see a cached read: the same read without OpenFile.
    int fd = open(name.c_str(), O_RDONLY);
    EXPECT_EQ(read(fd, buffer, size), static_cast<ssize_t>(size));
    close(fd);
    EXPECT_GT(residentPages(name), 0u);
    std::free(buffer);
}

int refuseSetFlags(int fd, int command, int argument) {
    // Only F_SETFL fails, as on a file system without direct I/O; other commands still reach the
    // kernel.
    if (command == F_SETFL) {
        errno = EINVAL;
        return -1;
    }
    return fcntl(fd, command, argument);
}

TEST(OpenFile, RefusedSwitchRemovesOnlyAFileItCreated) {
    ScratchDir dir;
    SystemCalls calls = realSystemCalls();
    calls.fcntl = refuseSetFlags;

    // The O_EXCL create succeeds before the switch is refused, so created is true and giveUp
    // unlinks the name.
    OpenedFile made = OpenFile(dir / "new", O_WRONLY | O_CREAT, 0666, calls);
    EXPECT_FALSE(made);
    EXPECT_EQ(made.error, "Failed to set O_DIRECT: Invalid argument");
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));

    writeFile(dir / "old", "kept");
    // Here the O_EXCL open meets EEXIST and the file is opened without O_CREAT. created stays
    // false, so giveUp just closes the descriptor.
    OpenedFile existing = OpenFile(dir / "old", O_WRONLY | O_CREAT, 0666, calls);
    EXPECT_EQ(existing.error, "Failed to set O_DIRECT: Invalid argument");
    EXPECT_EQ(contentOf(dir / "old"), "kept");
}

// Plays another user who links our new file into place the moment it exists.
std::string racingLink;
int openThenLink(const char* name, int flags, mode_t mode) {
    int fd = ::open(name, flags, mode);
    // O_EXCL marks the creating open. The link is in place before OpenFile calls fstat, which then
    // counts two links.
    if (fd >= 0 && (flags & O_EXCL)) link(name, racingLink.c_str());
    return fd;
}

TEST(OpenFile, NewFileThatGainsALinkIsGivenUpAndOnlyOurNameRemoved) {
    ScratchDir dir;
    racingLink = dir / "theirs";
    SystemCalls calls = realSystemCalls();
    calls.open = openThenLink;
    // giveUp unlinks the one name it was asked to open; the inode lives on under the other link.
    OpenedFile made = OpenFile(dir / "new", O_WRONLY | O_CREAT, 0666, calls);
    EXPECT_FALSE(made);
    EXPECT_FALSE(std::filesystem::exists(dir / "new"));
    EXPECT_TRUE(std::filesystem::exists(dir / "theirs"));
}

TEST(OpenFile, AnythingButARegularFileWithOneLinkIsAFailedOpen) {
    ScratchDir dir;
    writeFile(dir / "target", "precious");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "symlink").c_str()), 0);
    ASSERT_EQ(link((dir / "target").c_str(), (dir / "hardlink").c_str()), 0);
    ASSERT_EQ(mkfifo((dir / "fifo").c_str(), 0666), 0);  // would stall a blocking open
    ASSERT_EQ(mkdir((dir / "directory").c_str(), 0777), 0);
    const std::string notRegular = "not a regular file with a single link";
    // Writing and reading fail at different points. A write open meets EEXIST, then retries
    // without O_CREAT, and the kernel itself refuses a directory or a FIFO without a reader. A
    // non-blocking read open of either succeeds, so refusal() has to turn it away. The symlink
    // stops at O_NOFOLLOW both ways, and the hard link opens but shows a link count of 2.
    struct Case {
        std::string name;
        std::string writeReason, readReason;
    } cases[] = {
        {"symlink", "Too many levels of symbolic links", "Too many levels of symbolic links"},
        {"hardlink", notRegular, notRegular},
        {"fifo", "No such device or address", notRegular},  // no reader: refused at once
        {"directory", "Is a directory", notRegular},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        OpenedFile w = OpenFile(dir / c.name, O_WRONLY | O_CREAT, 0666);
        EXPECT_EQ(w.error, "open " + (dir / c.name) + ": " + c.writeReason);
        OpenedFile r = OpenFile(dir / c.name, O_RDONLY, 0666);
        EXPECT_EQ(r.error, "open " + (dir / c.name) + ": " + c.readReason);
        EXPECT_FALSE(w || r) << c.name;
    }
    EXPECT_EQ(contentOf(dir / "target"), "precious");
}

TEST(OpenFile, AFileOfAnotherUserIsAFailedOpenAndStays) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ScratchDir dir;
    writeFile(dir / "theirs", "their data");
    // The id needs no account behind it. Root can open the file regardless, so the failure comes
    // from comparing st_uid with geteuid().
    ASSERT_EQ(chown((dir / "theirs").c_str(), 4242, 4242), 0);
    for (int flags : {O_WRONLY | O_CREAT, O_RDONLY}) {
        OpenedFile f = OpenFile(dir / "theirs", flags, 0666);
        EXPECT_EQ(f.error, "open " + (dir / "theirs") + ": owned by another user") << flags;
    }
    EXPECT_EQ(contentOf(dir / "theirs"), "their data");
}

// Plays a mount that reports another owner for every file made (NFS with
// root_squash, FAT or CIFS with uid=).
int openAsAnotherOwner(const char* name, int flags, mode_t mode) {
    int fd = ::open(name, flags, mode);
    // Changing the owner through the descriptor, before OpenFile gets it back, means its fstat
    // already sees the foreign owner.
    if (fd >= 0 && (flags & O_EXCL)) fchown(fd, 4242, 4242);
    return fd;
}

TEST(OpenFile, AFileItMadeIsTheRunsWhateverOwnerTheMountReports) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    ScratchDir dir;
    SystemCalls calls = realSystemCalls();
    calls.open = openAsAnotherOwner;
    std::vector<bool> told;
    // The -1 says that no descriptor is held yet, so just the created flag can excuse the foreign
    // owner.
    OwnFile own{[&](bool made) { told.push_back(made); }, -1};
    OpenedFile made = OpenFile(dir / "new", O_WRONLY | O_CREAT, 0666, calls, own);
    ASSERT_TRUE(made) << made.error;
    EXPECT_EQ(told, std::vector<bool>{true});  // held before the lock and the checks
    // Opened again for reading: the run's own file, by the descriptor it holds.
    OpenedFile reading = OpenFile(dir / "new", O_RDONLY, 0666, calls, {{}, made.fd});
    EXPECT_TRUE(reading) << reading.error;
    close(reading.fd);
    // Same file and same flags, but no held descriptor to match by device and inode, so the owner
    // check applies again.
    OpenedFile stranger = OpenFile(dir / "new", O_RDONLY, 0666, calls);
    EXPECT_EQ(stranger.error, "open " + (dir / "new") + ": owned by another user");
    close(made.fd);
}

// A lock refused after our O_EXCL create: the name is given back to the signal
// handler either way, so that a signal cannot remove it later; the file goes
// only when it is still ours (another run holding it keeps it).
TEST(OpenFile, ALockThatCannotBeHadUnregistersTheNameAndRemovesOnlyOurFile) {
    // Static, so that the lambda put into calls.flock can read it without a capture.
    static int lockError = 0;
    struct Case {
        int error;
        std::string reason;
        bool stays;
    };
    const Case cases[] = {{ENOLCK, std::strerror(ENOLCK), false},
                          {EWOULDBLOCK, "in use by another run", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        ScratchDir dir;
        SystemCalls calls = realSystemCalls();
        lockError = c.error;
        calls.flock = [](int, int) {
            errno = lockError;
            return -1;
        };
        std::vector<bool> told;
        OwnFile own{[&](bool made) { told.push_back(made); }, -1};
        OpenedFile made = OpenFile(dir / "new", O_WRONLY | O_CREAT, 0666, calls, own);
        EXPECT_EQ(made.error, "open " + (dir / "new") + ": " + c.reason);
        EXPECT_EQ(std::filesystem::exists(dir / "new"), c.stays);
        // true comes from the successful create, false from giving the name up; the order shows
        // that the name was registered before the lock was tried.
        EXPECT_EQ(told, (std::vector<bool>{true, false}));
        writeFile(dir / "old", "kept");
        // The file existed, so created is false and neither lock error may remove it.
        EXPECT_FALSE(OpenFile(dir / "old", O_WRONLY | O_CREAT, 0666, calls));
        EXPECT_EQ(contentOf(dir / "old"), "kept");
    }
}

// The lock of an open for writing is the caller's while the descriptor, or a
// copy of it, stays open; reading needs no lock.
TEST(OpenFile, WritingLocksTheFileAndAFileAnotherHoldsIsAFailedOpen) {
    ScratchDir dir;
    const std::string name = dir / "f";
    OpenedFile mine = OpenFile(name, O_WRONLY | O_CREAT, 0666);
    ASSERT_TRUE(mine) << mine.error;
    // A flock lock belongs to the open file description, which dup shares, so closing mine.fd does
    // not release it.
    int copy = dup(mine.fd);
    close(mine.fd);
    // A second open makes a description of its own, so the two conflict even within one process.
    OpenedFile theirs = OpenFile(name, O_WRONLY | O_CREAT, 0666);
    EXPECT_EQ(theirs.error, "open " + name + ": in use by another run");
    OpenedFile reading = OpenFile(name, O_RDONLY, 0666);
    EXPECT_TRUE(reading) << reading.error;
    close(reading.fd);
    // The last descriptor of the locked description goes here, and the lock with it.
    close(copy);
    OpenedFile again = OpenFile(name, O_WRONLY | O_CREAT, 0666);
    EXPECT_TRUE(again) << again.error;
    close(again.fd);
    EXPECT_TRUE(std::filesystem::exists(name));
}

}  // namespace
}  // namespace quintora::disktest::directio
