// quintora-disk as the host starts it: only its output streams, its exit status
// and what it leaves on disk count.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>

#include "platform/process.h"
#include "seal/verify.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::disktest {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::Verdict;
using seal::verifyLine;
namespace {

namespace fs = std::filesystem;

const std::string kProgram = std::string(QUINTORA_BIN_DIR) + "/quintora-disk";
const std::string kNotice =
    "Quintora disk module. Copyright (C) the Quintora developers.\n"
    "See license/documentation for more information.\n"
    "\n"
    "This program is not designed to be run directly.\n"
    "Please use quintora.exe for the command line interface.\n";

using testkit::entries;
using testkit::ScratchDir;

// Runs the program with its path put in front as argument zero; args is a copy, so the caller's
// list stays as it was. TMPDIR points into the test's scratch directory, so a fallback directory
// left behind would show up in entries(tmp).
ProcessResult runDisk(std::vector<std::string> args, const std::string& tmpDir) {
    args.insert(args.begin(), kProgram);
    ProcessOptions options;
    options.extraEnv = {"TMPDIR=" + tmpDir};
    return runProcess(args, options);
}

// Each case stops in the option parser, before a measurement starts. With {"--", "-p", tmp} the
// "-p" comes after the double dash and is a plain argument, so the required path is still missing;
// with {"-x", "-p", tmp} the unknown flag is reported although a valid path follows.
TEST(DiskProgram, MisuseGivesTheParserMessageThenTheNoticeAndStatusOne) {
    ScratchDir scratch;
    const std::string tmp = scratch.subdir("tmp");
    struct Case {
        std::vector<std::string> args;
        std::string err;
    } cases[] = {
        {{}, "the required flag `-p, --path' was not specified\n"},
        {{"-p"}, "expected argument for flag `-p, --path'\n"},
        {{"-x", "-p", tmp}, "unknown flag `x'\n"},
        {{"--path", "--checksum", "c"},
         "expected argument for flag `-p, --path', but got option `--checksum'\n"},
        {{"-c", "--"}, "expected argument for flag `-c, --checksum', but got double dash `--'\n"},
        {{"--", "-p", tmp}, "the required flag `-p, --path' was not specified\n"},
    };
    for (const auto& c : cases) {
        ProcessResult r = runDisk(c.args, tmp);
        // The cases share the same checks, so the arguments are printed to tell which one failed.
        std::string label = ::testing::PrintToString(c.args);
        EXPECT_EQ(r.exitStatus, 1) << label;
        EXPECT_EQ(r.out, kNotice) << label;
        EXPECT_EQ(r.err, c.err) << label;
    }
    // Help counts as a failed parse too, hence status 1 and the closing notice, but its text goes
    // to standard output and standard error stays empty.
    ProcessResult help = runDisk({"-h"}, tmp);
    EXPECT_EQ(help.exitStatus, 1);
    EXPECT_EQ(help.err, "");
    EXPECT_TRUE(help.out.starts_with("Usage:\n  quintora-disk [OPTIONS]\n")) << help.out;
    EXPECT_TRUE(help.out.ends_with(kNotice)) << help.out;
    // One look after the last run covers every case above, since they all used this directory.
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

// The one full-size run of the suite: 10^9 bytes written, 10^8 read back.
TEST(DiskProgram, RealRunPrintsALineTheVerifierAcceptsAndLeavesNothing) {
    ScratchDir scratch;
    const std::string disk = scratch.subdir("disk");
    const std::string tmp = scratch.subdir("tmp");
    // The last argument is a plain one, which the parser skips without failing the run.
    ProcessResult r = runDisk({"-p", disk, "-c", "e2e-checksum", "ignored-extra"}, tmp);
    ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
    EXPECT_EQ(r.err, "");
    // The result is exactly 200 characters with no line end, so a trailing newline would fail both
    // this check and the next.
    EXPECT_EQ(r.out.size(), 200u) << r.out;
    EXPECT_EQ(r.out.find('\n'), std::string::npos);
    // The verifier gets the same checksum that the run was given with -c.
    Verdict v = verifyLine(Module::disk, r.out, "e2e-checksum", testkit::buildKeys());
    ASSERT_TRUE(v.accepted) << v.reason;
    // The value is two numbers joined by a bar: "1.5|2.5" splits at index 3 into 1.5 and 2.5. Text
    // that is not a number makes stod throw, which also fails the test.
    std::size_t bar = v.value.find('|');
    EXPECT_GT(std::stod(v.value.substr(0, bar)), 0) << v.value;
    EXPECT_GT(std::stod(v.value.substr(bar + 1)), 0) << v.value;
    EXPECT_EQ(entries(disk), std::vector<std::string>{});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

// Full-size runs whose line is lost, with standard output closed by the shell
// (">&-") or pointing at a full device (">/dev/full"); both at once, each in a
// directory of its own.
TEST(DiskProgram, OutputThatCannotBeWrittenFailsTheRun) {
    ScratchDir scratch;
    const std::string tmp = scratch.subdir("tmp");
    struct Case {
        // The reason is the system's text for the errno of the failed write: EBADF for the closed
        // descriptor, ENOSPC for the full device.
        std::string redirect, reason, disk;
    } cases[] = {{">&-", "Bad file descriptor", scratch.subdir("closed")},
                 {">/dev/full", "No space left on device", scratch.subdir("full")}};
    // Declared after cases and tmp, so destroyed before them; the destructor of a future from
    // std::async waits for its thread, so the references captured below outlive their use.
    std::vector<std::future<ProcessResult>> runs;
    for (const Case& c : cases) {
        // Without the async policy a run could be deferred until get(), and the two would go one
        // after the other.
        runs.push_back(std::async(std::launch::async, [&c, &tmp] {
            ProcessOptions options;
            options.extraEnv = {"TMPDIR=" + tmp};
            return testkit::runRedirected("quintora-disk", c.redirect, {"-p", c.disk, "-c", "lost"},
                                          options);
        }));
    }
    // Futures were added in the order of the cases, so one index serves both; get() blocks until
    // that run has ended.
    for (std::size_t i = 0; i < runs.size(); ++i) {
        const Case& c = cases[i];
        ProcessResult r = runs[i].get();
        EXPECT_EQ(r.exitStatus, 1) << c.redirect;
        EXPECT_EQ(r.err, "quintora-disk: cannot write the result: " + c.reason + "\n")
            << c.redirect;
        EXPECT_EQ(entries(c.disk), std::vector<std::string>{}) << c.redirect;
    }
    // Both runs share this directory, so it is looked at only once both are over.
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

// Gives the full path of the first executable match, or an empty string when no directory has one.
// The sbin directories are searched by name because an ordinary user's PATH may lack them.
std::string systemTool(const std::string& name) {
    for (const char* dir : {"/usr/sbin/", "/sbin/", "/usr/bin/", "/bin/"}) {
        if (access((dir + name).c_str(), X_OK) == 0) return dir + name;
    }
    return "";
}

// A small ext4 file system on a loop device, mounted for one test.
class LoopFileSystem {
public:
    // A step that fails stores its reason in problem_ and returns with mounted_ still false, so
    // the test can skip and the destructor has nothing to unmount.
    LoopFileSystem(const std::string& image, const std::string& mountPoint) : mount_(mountPoint) {
        std::string mkfs = systemTool("mkfs.ext4"), mount = systemTool("mount");
        if (mkfs.empty() || mount.empty()) {
            problem_ = "mkfs.ext4 or mount is not installed";
            return;
        }
        std::ofstream(image).close();
        // resize_file needs an existing file, hence the empty one made first. 8 << 20 is 8388608
        // bytes, far less than the 10^9 a full run writes.
        fs::resize_file(image, 8 << 20);
        ProcessResult made = runProcess({mkfs, "-q", "-F", image});
        if (made.exitStatus != 0) {
            problem_ = "mkfs.ext4 failed: " + made.err;
            return;
        }
        ProcessResult mounted = runProcess({mount, "-o", "loop", image, mountPoint});
        if (mounted.exitStatus != 0) {
            problem_ =
                "no loop device could be mounted here (needs root and /dev/loop*): " + mounted.err;
            return;
        }
        mounted_ = true;
    }
    ~LoopFileSystem() {
        if (mounted_) runProcess({systemTool("umount"), mount_});
    }
    const std::string& problem() const { return problem_; }

private:
    std::string mount_;
    std::string problem_;
    bool mounted_ = false;
};

TEST(DiskProgram, FullDiskFailsTheWriteAndLeavesNothingBehind) {
    ScratchDir scratch;
    const std::string mountPoint = scratch.subdir("mnt");
    const std::string tmp = scratch.subdir("tmp");
    // Made after scratch, so it is destroyed first: the file system is unmounted before the
    // scratch directory holding its mount point goes.
    LoopFileSystem small(scratch.path() + "/fs.img", mountPoint);
    if (!small.problem().empty()) GTEST_SKIP() << small.problem();
    const auto before = entries(mountPoint);  // lost+found

    ProcessResult r = runDisk({"-p", mountPoint, "-c", "full"}, tmp);
    EXPECT_EQ(r.exitStatus, 1);
    // A failed write is reported on standard output, unlike parser errors and a lost result line.
    EXPECT_EQ(r.out, "Error: Failed to write\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(entries(mountPoint), before);
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

// Under a file size limit the write fails (EFBIG) rather than the process
// dying by SIGXFSZ with its partial file left.
TEST(DiskProgram, AFileSizeLimitFailsTheWriteAndLeavesNothingBehind) {
    ScratchDir scratch;
    const std::string dir = scratch.subdir("dir");
    const std::string tmp = scratch.subdir("tmp");
    ProcessOptions options;
    options.extraEnv = {"TMPDIR=" + tmp};
    // The shell takes the program as $0 and the directory as $1. POSIX counts ulimit -f in
    // 512-byte blocks, so 1024 allows 524288 bytes. The limit survives exec, which replaces the
    // shell, so the signal and exit status seen here are the program's own.
    ProcessResult r = runProcess(
        {"/bin/sh", "-c", "ulimit -f 1024 && exec \"$0\" -p \"$1\" -c limited", kProgram, dir},
        options);
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_EQ(r.out, "Error: Failed to write\n");
    EXPECT_EQ(entries(dir), std::vector<std::string>{});
    EXPECT_EQ(entries(tmp), std::vector<std::string>{});
}

}  // namespace
}  // namespace quintora::disktest
