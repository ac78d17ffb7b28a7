/*
 * Runs whole measurements on real directories and checks the speeds, the file used and what is
 * left behind. The DiskRun fixture gives a test one directory to measure and a private TMPDIR, so
 * a fallback shows as a file name under tmp_. Tests reach into a run through Seam: betweenPhases
 * inspects or damages the file once the write phase is over, and replaced SystemCalls tables fail
 * chosen calls or record their order. The functions in those tables communicate through the
 * globals injection, sawCachedTransfer and events, which a test must set or clear before it calls
 * measure.
 */
#include "disktest/measurement.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <new>
#include <sstream>
#include <thread>

#include "disktest/driver.h"
#include "seal/secure_random.h"
#include "seal/verify.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::disktest {
namespace {

using testkit::contentOf;
using testkit::entries;
using testkit::residentPages;
using testkit::ScratchDir;
using testkit::writeFile;
using Names = std::vector<std::string>;

TEST(TempFileName, CompletesTheDirectoryAndTrimsSpaces) {
    // The name is completed first and trimmed afterwards, so spaces at the end of the directory
    // survive: "/data " becomes "/data /QuintoraTemp.DeleteMe". A path of two spaces gains "/" and
    // the file name, then loses the spaces in front.
    struct Case {
        std::string path, name;
    } cases[] = {
        {"/data", "/data/QuintoraTemp.DeleteMe"},
        {"/data/", "/data/QuintoraTemp.DeleteMe"},
        {"C:\\data\\", "C:\\data\\QuintoraTemp.DeleteMe"},
        {"   /data", "/data/QuintoraTemp.DeleteMe"},
        {" /my data /", "/my data /QuintoraTemp.DeleteMe"},
        {"/data ", "/data /QuintoraTemp.DeleteMe"},
        {"", "/QuintoraTemp.DeleteMe"},
        {"  ", "/QuintoraTemp.DeleteMe"},
    };
    for (const auto& c : cases) EXPECT_EQ(tempFileName(c.path), c.name) << '"' << c.path << '"';
}

TEST(ReadSize, WholeBlocksCappedBelowOneHundredMillion) {
    // 24414 blocks make 99'999'744, the cap. One byte less holds just 24413 whole blocks,
    // 99'995'648 bytes, while 99'999'999 rounds down to the cap itself.
    struct Case {
        std::uint64_t size, read;
    } cases[] = {{1'000'000'000, 99'999'744},
                 {100'000'000, 99'999'744},
                 {99'999'999, 99'999'744},
                 {99'999'743, 99'995'648},
                 {8192, 8192},
                 {4097, 4096},
                 {4096, 4096},
                 {4095, 0},
                 {0, 0}};
    for (const auto& c : cases) EXPECT_EQ(readSize(c.size), c.read) << c.size;
}

// Each run gets a scratch directory to test and its own TMPDIR, both of which
// must be empty again afterwards.
class DiskRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(scratch_.path().empty());
        std::filesystem::create_directory(dir_);
        std::filesystem::create_directory(tmp_);
        // Copied into a string because setenv may invalidate what getenv returned. Staying empty
        // records that the variable was not set, which TearDown restores with unsetenv rather than
        // with an empty value.
        if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp_) {
            setenv("TMPDIR", savedTmp_->c_str(), 1);
        } else {
            unsetenv("TMPDIR");
        }
    }
    // Records the file name and its state between the phases.
    Seam watching() {
        Seam seam;
        // The callback keeps this, so the Seam must not outlive the fixture. It runs after the
        // write descriptor is closed and before the file is opened for reading.
        seam.betweenPhases = [this](const std::string& name) {
            usedName_ = name;
            struct stat st;
            // -1 stands for a file that could not be examined, so that 0 keeps meaning an empty
            // file.
            usedSize_ = stat(name.c_str(), &st) == 0 ? st.st_size : -1;
            cachedPages_ = residentPages(name);
        };
        return seam;
    }

    // Declared before dir_ and tmp_, whose initializers use it; members are initialized in the
    // order of declaration.
    ScratchDir scratch_;
    const std::string dir_ = scratch_ / "dir";
    const std::string tmp_ = scratch_ / "tmp";
    std::optional<std::string> savedTmp_;
    std::string usedName_;
    off_t usedSize_ = -1;
    std::size_t cachedPages_ = 0;
};

TEST_F(DiskRun, WritesWholeBlocksPastThePageCacheAndLeavesNothing) {
    // (40 * 4096 + 100) / 4096 is 40, so the odd 100 bytes are never written and the file is
    // 163840 bytes long.
    Measurement m = measure(dir_, 40 * 4096 + 100, watching());
    ASSERT_TRUE(m.speeds) << m.operation << " " << m.detail;
    EXPECT_GT(m.speeds->write, 0);
    EXPECT_GT(m.speeds->read, 0);
    EXPECT_EQ(usedName_, dir_ + "/QuintoraTemp.DeleteMe");
    EXPECT_EQ(usedSize_, 40 * 4096);
    EXPECT_EQ(cachedPages_, 0u) << "the written blocks went through the page cache";
    EXPECT_EQ(entries(dir_), Names{});
    EXPECT_EQ(entries(tmp_), Names{});
}

TEST_F(DiskRun, SizeBelowOneBlockWritesAndReadsNothing) {
    // Zero blocks still create the file. readSize gives 0, so the read buffer holds nothing,
    // readFully returns at once and the read speed is 0 over the elapsed time.
    Measurement m = measure(dir_, 4095, watching());
    ASSERT_TRUE(m.speeds) << m.operation;
    EXPECT_EQ(usedSize_, 0);
    EXPECT_EQ(m.speeds->read, 0.0);
    EXPECT_EQ(entries(dir_), Names{});
}

TEST_F(DiskRun, ExistingFileIsOverwrittenFromItsStartNotTruncated) {
    writeFile(dir_ + "/QuintoraTemp.DeleteMe", std::string(3 * 4096, 'A'));
    std::string between;
    Seam seam;
    seam.betweenPhases = [&between](const std::string& name) { between = contentOf(name); };
    ASSERT_TRUE(measure(dir_, 4096, seam).speeds);
    // One block of zeros replaces the first 4096 bytes and the other two stay, because the open
    // has no O_TRUNC. The run then deletes the file although it was there before.
    EXPECT_EQ(between, std::string(4096, '\0') + std::string(2 * 4096, 'A'));
    EXPECT_EQ(entries(dir_), Names{});
}

TEST_F(DiskRun, UnusableDirectoryFallsBackSilentlyToANewDirectoryItRemoves) {
    writeFile(scratch_ / "plain", "a regular file");
    ::testing::internal::CaptureStdout();
    // A regular file stands where a directory is needed, so the first open fails and the run moves
    // to TMPDIR. RunTest would end the process on failure, so returning at all means that the
    // fallback worked.
    Speeds speeds = RunTest(scratch_ / "plain/sub", 8 * 4096, watching());
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_GT(speeds.read, 0);
    EXPECT_TRUE(usedName_.starts_with(tmp_ + "/QuintoraDisk.")) << usedName_;
    EXPECT_TRUE(usedName_.ends_with("/QuintoraTemp.DeleteMe")) << usedName_;
    EXPECT_EQ(entries(tmp_), Names{});
    EXPECT_EQ(contentOf(scratch_ / "plain"), "a regular file");
}

TEST_F(DiskRun, PlantedNamesAreNeitherFollowedNorRemoved) {
    const std::string target = scratch_ / "target";
    const std::string planted = dir_ + "/QuintoraTemp.DeleteMe";
    struct Plant {
        const char* kind;
        int (*make)(const std::string& target, const std::string& planted);
    } plants[] = {
        {"symlink",
         [](const std::string& t, const std::string& p) { return symlink(t.c_str(), p.c_str()); }},
        {"hard link",
         [](const std::string& t, const std::string& p) { return link(t.c_str(), p.c_str()); }},
        {"fifo", [](const std::string&, const std::string& p) { return mkfifo(p.c_str(), 0666); }},
    };
    for (const auto& plant : plants) {
        writeFile(target, "precious");
        ASSERT_EQ(plant.make(target, planted), 0) << plant.kind;
        // The symlink fails at O_NOFOLLOW, the hard link on its link count of 2, and the FIFO
        // because it has no reader. In each case the run goes to the fallback directory and leaves
        // the planted name alone.
        Measurement m = measure(dir_, 8 * 4096, watching());
        EXPECT_TRUE(m.speeds) << plant.kind << ": " << m.operation;
        EXPECT_TRUE(usedName_.starts_with(tmp_)) << plant.kind << ": " << usedName_;
        EXPECT_EQ(contentOf(target), "precious") << plant.kind;
        EXPECT_EQ(entries(dir_), Names{"QuintoraTemp.DeleteMe"}) << plant.kind;
        EXPECT_EQ(entries(tmp_), Names{}) << plant.kind;
        // The next kind needs the name free: symlink, link and mkfifo all fail on an existing one.
        std::filesystem::remove(planted);
    }
}

TEST_F(DiskRun, FileOfAnotherUserUnderTheNameIsLeftUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    // A shared directory, as /tmp is: sticky and writable by all.
    ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
    const std::string theirs = dir_ + "/QuintoraTemp.DeleteMe";
    writeFile(theirs, "their data");
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    // Root's permissions would let the write through; it is the owner check in OpenFile that sends
    // the run to the fallback directory.
    Measurement m = measure(dir_, 8 * 4096, watching());
    EXPECT_TRUE(m.speeds) << m.operation << " " << m.detail;
    EXPECT_TRUE(usedName_.starts_with(tmp_ + "/QuintoraDisk.")) << usedName_;
    EXPECT_EQ(contentOf(theirs), "their data");
    struct stat st;
    ASSERT_EQ(stat(theirs.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 4242u);
    EXPECT_EQ(entries(tmp_), Names{});
}

// The file is opened, but no descriptor is left to keep its lock past the write
// phase: the run fails and removes the file it holds.
TEST_F(DiskRun, NoDescriptorLeftForTheLockFailsTheOpenAndLeavesNothing) {
    rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    // A low soft limit keeps the number of descriptors needed to exhaust it small. The hard limit
    // is untouched, so the old value can be put back.
    low.rlim_cur = 64;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    std::vector<int> taken;
    for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;) taken.push_back(fd);
    close(taken.back());  // one for the file, none for its lock
    taken.pop_back();
    Measurement m = measure(dir_, 8 * 4096);
    // Descriptors and limit are restored before the checks, since listing a directory needs a
    // descriptor too.
    for (int fd : taken) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_FALSE(m.speeds);
    EXPECT_EQ(m.operation, "open write");
    // The error comes from files.own after a successful open, so the run ends here; the fallback
    // directory is tried only when the open itself fails.
    EXPECT_EQ(m.detail, "open " + dir_ + "/QuintoraTemp.DeleteMe: Too many open files");
    EXPECT_EQ(entries(dir_), Names{});
    EXPECT_EQ(entries(tmp_), Names{});
}

// What a sealed result of these speeds verifies as.
std::string verifiedSpeeds(const Speeds& speeds) {
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    std::ostringstream err;
    writeSealedLine(speeds.write, speeds.read, "two-runs", fds[1], err, secureRandom);
    // With the write end closed, the read below sees the end of the pipe instead of blocking when
    // writeSealedLine wrote nothing.
    close(fds[1]);
    std::string line(512, '\0');
    ssize_t n = read(fds[0], line.data(), line.size());
    close(fds[0]);
    // Cut to what arrived; a failed read leaves an empty line for the verifier instead of a
    // negative length.
    line.resize(n < 0 ? 0 : static_cast<std::size_t>(n));
    seal::Verdict v = seal::verifyLine(seal::Module::disk, line, "two-runs", testkit::buildKeys());
    return v.accepted ? "verified" : v.reason + err.str();
}

// The second run starts while the first holds its file between its phases.
TEST_F(DiskRun, TwoRunsInOneDirectoryEachUseAFileOfTheirOwn) {
    // The two promises fix the order: firstBetween says that the first run has finished writing
    // and still holds its file, secondDone lets it go on to its read phase.
    std::promise<std::string> firstBetween;
    std::promise<void> secondDone;
    std::shared_future<void> secondDoneFuture = secondDone.get_future().share();
    Seam first;
    first.betweenPhases = [&](const std::string& name) {
        firstBetween.set_value(name);
        // Bounded, so that a second run that hangs cannot keep the first thread waiting forever.
        secondDoneFuture.wait_for(std::chrono::seconds(60));
    };
    Measurement firstRun;
    std::thread firstThread([&] { firstRun = measure(dir_, 40 * 4096, first); });
    std::future<std::string> firstName = firstBetween.get_future();
    const bool reached = firstName.wait_for(std::chrono::seconds(60)) == std::future_status::ready;

    // The first run has closed its write descriptor but still keeps the lock. This run finds the
    // name taken, is refused the lock and goes to a fallback directory.
    Measurement secondRun = measure(dir_, 40 * 4096, watching());
    secondDone.set_value();
    firstThread.join();
    // Checked only after the join: an ASSERT returns from the test, and destroying a thread that
    // is still joinable ends the process. The join also makes firstRun ready to read.
    ASSERT_TRUE(reached) << "the first run never reached its second phase";

    ASSERT_TRUE(firstRun.speeds) << firstRun.operation;
    ASSERT_TRUE(secondRun.speeds) << secondRun.operation;
    EXPECT_EQ(verifiedSpeeds(*firstRun.speeds), "verified");
    EXPECT_EQ(verifiedSpeeds(*secondRun.speeds), "verified");
    EXPECT_EQ(firstName.get(), dir_ + "/QuintoraTemp.DeleteMe");
    EXPECT_TRUE(usedName_.starts_with(tmp_ + "/QuintoraDisk.")) << usedName_;
    EXPECT_EQ(entries(dir_), Names{});
    EXPECT_EQ(entries(tmp_), Names{});
}

TEST_F(DiskRun, FileThatShrinksBetweenThePhasesFailsTheRead) {
    // The read phase wants 9 * 4096 = 36864 bytes. An empty file ends it at the first read; with
    // 5000 or 32768 bytes left, readFully takes what there is and fails on the next read, which
    // returns no more data.
    for (off_t length : {0, 5000, 8 * 4096}) {
        Seam seam;
        seam.betweenPhases = [length](const std::string& name) {
            ASSERT_EQ(truncate(name.c_str(), length), 0);
        };
        Measurement m = measure(dir_, 9 * 4096, seam);
        EXPECT_FALSE(m.speeds) << length;
        EXPECT_EQ(m.operation, "read") << length;
        EXPECT_EQ(entries(dir_), Names{}) << length;
    }
}

TEST_F(DiskRun, ExhaustedMemoryAfterTheWriteFailsTheRunAndLeavesNothingBehind) {
    Seam seam;
    // Thrown at the point just before the read buffer is allocated, so it takes the same way out
    // as a refused allocation. The catch in measure removes nothing itself, so the file must go
    // while the stack unwinds.
    seam.betweenPhases = [](const std::string&) { throw std::bad_alloc(); };
    Measurement m = measure(dir_, 9 * 4096, seam);
    EXPECT_FALSE(m.speeds);
    EXPECT_EQ(m.operation, "allocate memory");
    EXPECT_EQ(entries(dir_), Names{});
    EXPECT_EQ(entries(tmp_), Names{});
}

// Failures injected into one call of the seam: the call kind, which call of it
// fails (0: every one) and the error it reports.
struct Injection {
    std::string call;
    int nth = 0;
    int error = 0;
    // Counts the calls of the chosen kind so far. Assigning a whole new Injection sets it back to
    // 0.
    int seen = 0;
} injection;

// Set when a write or read reaches a descriptor without O_DIRECT.
bool sawCachedTransfer = false;

void checkDirect(int fd) {
    // Asks the kernel directly instead of going through the table, so the check itself is never
    // counted or failed.
    if (!(fcntl(fd, F_GETFL) & O_DIRECT)) sawCachedTransfer = true;
}

// Other kinds of call are neither counted nor failed. With {"write", 3, ENOSPC}, the first two
// writes pass, the third sets errno and returns true, and later ones pass again.
bool injected(const char* call) {
    if (injection.call != call) return false;
    ++injection.seen;
    if (injection.nth != 0 && injection.seen != injection.nth) return false;
    errno = injection.error;
    return true;
}

const SystemCalls& injectingCalls() {
    // The entries are positional: open, fcntl, write, read, close, unlink, flock. Their order has
    // to follow the members of SystemCalls.
    static const SystemCalls calls = {
        [](const char* name, int flags, mode_t mode) {
            // O_RDONLY is 0 on Linux, so it cannot be tested as a bit; the access mode is masked
            // out and compared.
            bool reading = (flags & O_ACCMODE) == O_RDONLY;
            if (injected(reading ? "open read" : "open write")) return -1;
            return realSystemCalls().open(name, flags, mode);
        },
        [](int fd, int command, int argument) {
            // Just the switch of flags can fail here; reading them with F_GETFL passes through
            // uncounted.
            if (command == F_SETFL && injected("set flags")) return -1;
            return realSystemCalls().fcntl(fd, command, argument);
        },
        [](int fd, const void* data, std::size_t size) -> ssize_t {
            if (injected("write")) return -1;
            // A full device takes part of a block and says how much.
            if (injected("short write")) return static_cast<ssize_t>(size / 2);
            checkDirect(fd);
            return realSystemCalls().write(fd, data, size);
        },
        [](int fd, void* data, std::size_t size) -> ssize_t {
            if (injected("read")) return -1;
            checkDirect(fd);
            return realSystemCalls().read(fd, data, size);
        },
        [](int fd) {
            // The descriptor is closed even when close reports an error.
            int result = realSystemCalls().close(fd);
            // Asked after the real close, so that the errno the caller sees is the injected one.
            return injected("close") ? -1 : result;
        },
        [](const char* name) {
            if (injected("unlink")) return -1;
            return realSystemCalls().unlink(name);
        },
        [](int fd, int operation) {
            if (injected("lock")) return -1;
            return realSystemCalls().flock(fd, operation);
        },
    };
    return calls;
}

TEST_F(DiskRun, EveryFailedStepNamesItsOperationAndLeavesNothingBehind) {
    // An nth of 0 makes the opens for writing fail in the fallback directory as well; failing just
    // the first would let the run succeed there. Close 1 ends the write phase and close 2 the read
    // phase. The short write reports 2048 of 4096 bytes and no error. Only the first unlink fails,
    // so the run reports "delete" while a later attempt still clears the directory.
    struct Case {
        const char* call;
        int nth;
        int error;
        const char* operation;
    } cases[] = {
        {"open write", 0, EACCES, "open write"},
        {"set flags", 0, EINVAL, "open write"},
        {"write", 3, ENOSPC, "write"},
        {"close", 1, EIO, "close write"},
        {"short write", 2, 0, "write"},
        {"open read", 0, EACCES, "open read"},
        {"read", 1, EIO, "read"},
        {"close", 2, EIO, "close read"},
        {"unlink", 1, EBUSY, "delete"},
        {"lock", 0, ENOLCK, "open write"},  // a file it made is removed (NFS without locks)
    };
    Seam seam;
    seam.calls = &injectingCalls();
    for (const auto& c : cases) {
        injection = {c.call, c.nth, c.error, 0};
        Measurement m = measure(dir_, 8 * 4096, seam);
        const std::string label = std::string(c.call) + " #" + std::to_string(c.nth);
        EXPECT_FALSE(m.speeds) << label;
        EXPECT_EQ(m.operation, c.operation) << label;
        EXPECT_EQ(entries(dir_), Names{}) << label;
        EXPECT_EQ(entries(tmp_), Names{}) << label;
    }
    // Cleared because the global outlives the test, and a later user of injectingCalls would
    // inherit the last failure.
    injection = {};
}

TEST_F(DiskRun, FailedFallbackOpenPrintsItsErrorThenTheFailure) {
    injection = {"open write", 0, EACCES, 0};
    Seam seam;
    seam.calls = &injectingCalls();
    const std::string captured = scratch_ / "stdout";
    // The statement runs in a child process, and EXPECT_EXIT matches only its standard error.
    // Standard output is therefore sent to a file, which the parent reads afterwards.
    EXPECT_EXIT(
        {
            if (!std::freopen(captured.c_str(), "w", stdout)) std::abort();
            RunTest(dir_, 8 * 4096, seam);
        },
        ::testing::ExitedWithCode(1), "");
    injection = {};
    const std::string out = contentOf(captured);
    // The text starts with the fallback's path, so the failed open in dir_ before it printed
    // nothing.
    EXPECT_TRUE(out.starts_with("open " + tmp_ + "/QuintoraDisk.")) << out;
    EXPECT_TRUE(
        out.ends_with("/QuintoraTemp.DeleteMe: Permission denied\n"
                      "Error: Failed to open write\n"))
        << out;
    // std::exit does not destroy local objects, but measure has already returned by then, with the
    // fallback directory removed.
    EXPECT_EQ(entries(tmp_), Names{});
}

// Opens, closes and clock readings of a run, in their order.
std::vector<std::string> events;

const SystemCalls& recordingCalls() {
    static const SystemCalls calls = {
        [](const char* name, int flags, mode_t mode) {
            // Recorded before the real call, so an open that fails is listed too, as the unusable
            // directory below needs.
            events.push_back("open");
            return realSystemCalls().open(name, flags, mode);
        },
        realSystemCalls().fcntl,
        realSystemCalls().write,
        realSystemCalls().read,
        [](int fd) {
            events.push_back("close");
            return realSystemCalls().close(fd);
        },
        realSystemCalls().unlink,
        realSystemCalls().flock,
    };
    return calls;
}

// A clock that moves one second a reading: each phase then takes one second if,
// and only if, it reads the clock just twice.
TEST_F(DiskRun, EachPhaseIsTimedFromJustBeforeItsOpenToJustAfterItsClose) {
    writeFile(scratch_ / "plain", "a regular file");
    // The shape of a phase that needs one open. Comparing whole lists also catches an extra clock
    // reading, or a close that falls outside the timed span.
    const std::vector<std::string> onePhase = {"clock", "open", "close", "clock"};
    struct Case {
        std::string dir;
        std::vector<std::string> writePhase;
    } cases[] = {
        {dir_, onePhase},
        // The failed open in the unusable directory, then the clock starts again.
        {scratch_ / "plain/sub", {"clock", "open", "clock", "open", "close", "clock"}},
    };
    const std::uint64_t size = 40 * 4096 + 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.dir);
        events.clear();
        int readings = 0;
        Seam seam;
        seam.calls = &recordingCalls();
        seam.now = [&readings] {
            events.push_back("clock");
            return Clock::time_point(std::chrono::seconds(++readings));
        };
        Measurement m = measure(c.dir, size, seam);
        ASSERT_TRUE(m.speeds) << m.operation;
        std::vector<std::string> expected = c.writePhase;
        // The read phase has the same shape in both cases, since by then the run has settled on
        // one directory.
        expected.insert(expected.end(), onePhase.begin(), onePhase.end());
        EXPECT_EQ(events, expected);
        // The requested size, not the 40 whole blocks written, over one second.
        EXPECT_EQ(m.speeds->write, 0.16394);
        // readSize(163940) is 163840 bytes, or 0.16384 MB. The clock makes the elapsed time
        // exactly 1.0 second, so the speeds can be compared for equality.
        EXPECT_EQ(m.speeds->read, 0.16384);
    }
}

TEST_F(DiskRun, BothPhasesTransferOnlyThroughDirectDescriptors) {
    // With no failure chosen, the table passes calls on to the system and serves only to watch the
    // transfers through checkDirect.
    injection = {};
    sawCachedTransfer = false;
    Seam seam;
    seam.calls = &injectingCalls();
    // The run has to succeed first: one that transferred nothing would leave the flag false as
    // well.
    ASSERT_TRUE(measure(dir_, 8 * 4096, seam).speeds);
    EXPECT_FALSE(sawCachedTransfer);
}

}  // namespace
}  // namespace quintora::disktest
