// Where quintora's output goes: the files it is asked to write, whatever is at
// their names, and a standard output that cannot take what it prints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "result/json.h"
#include "testing/compare/fixture.h"
#include "testing/runner/stand_ins.h"
#include "testing/sealed.h"
#include "testing/support.h"

namespace quintora::host {
namespace {

namespace fs = std::filesystem;
using platform::ProcessResult;
using testkit::StandIns;

// Device numbers of the kernel's null and full devices, made as nodes in the
// test's own folder: the machine's /dev is never written.
constexpr unsigned kMemMajor = 1, kNullMinor = 3, kFullMinor = 7;

class Output : public ::testing::Test {
protected:
    Output() : quintora_(modules_.copyQuintora()) { modules_.addSealing("mem", {"5000"}); }

    // quintora through a shell: `before` runs first (in the scratch folder),
    // `redirection` applies to quintora alone.
    ProcessResult quintora(std::vector<std::string> args, const std::string& before = "",
                           const std::string& redirection = "") const {
        // The program's path becomes $0 and its arguments "$@", so they need no quoting, while
        // before and redirection are pasted in as shell text. The status is saved ahead of wait,
        // which lets a background reader finish its file before the test looks at it; without
        // that, the exit status of quintora would be lost. A failed cd gives 99, which is none of
        // the program's documented statuses.
        args.insert(args.begin(), {"/bin/sh", "-c",
                                   "cd \"$(dirname \"$0\")\" || exit 99; " + before +
                                       "\"$0\" \"$@\" " + redirection + "; s=$?; wait; exit $s",
                                   quintora_});
        platform::ProcessOptions o;
        // Keeps the default store inside the scratch folder, so a command without --db does not
        // touch the user's own results.
        o.extraEnv = {"XDG_DATA_HOME=" + modules_ / "data",
                      "OCL_ICD_VENDORS=" QUINTORA_NO_ICD_VENDORS};
        o.timeLimit = std::chrono::seconds(60);  // a FIFO nobody reads fails, not hangs
        return platform::runProcess(args, o);
    }
    bool measured() const { return fs::exists(modules_ / ".starts-mem-x"); }
    // Removing a file that is not there is no error, so this can be called before the first run
    // too.
    void forgetStarts() const { fs::remove(modules_ / ".starts-mem-x"); }
    // A device node in the scratch folder; false where this user may not make one.
    bool device(const std::string& name, unsigned minor) const {
        // The umask may take bits from 0666. Making a device node needs a privilege ordinary users
        // lack, so callers must handle false.
        return ::mknod((modules_ / name).c_str(), S_IFCHR | 0666, makedev(kMemMajor, minor)) == 0;
    }
    // Writes the document anew on each call and returns its path, ready to be imported or reported
    // on.
    std::string storedDocument() const {
        testkit::writeFile(modules_ / "a.json", result::toJsonText(compare::fixture::documentOf(
                                                    "a", {1, 2, 3}, {4, 5, 6})));
        return modules_ / "a.json";
    }

    // Must stay declared before quintora_: members are initialised in declaration order, and the
    // constructor fills quintora_ from this one.
    StandIns modules_{"output"};
    std::string quintora_;
};

// Looks at the name itself without following a link, so a symlink is reported as one even when it
// leads to a regular file or to nothing.
fs::file_type typeOf(const std::string& path) {
    return fs::symlink_status(path).type();
}

// Sets or clears the file's immutable mark (chattr +i); false where its file
// system keeps none or this user may not.
bool markImmutable(const std::string& path, bool on) {
    // Opened for reading because an immutable file cannot be opened for writing, and the mark must
    // also be cleared through this function.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    // The present flags are read first so that only the immutable bit changes; if reading them
    // fails, nothing is set.
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    ::close(fd);
    return done;
}

// Another user's file, as root replaces it.
constexpr uid_t kOtherUser = 4321;
// Differs from the user number, so an owner and group put back in the wrong order would show.
constexpr gid_t kOtherGroup = 8765;

// Each kind of thing at the output's name, for run --json and report -o: a
// regular file or none is replaced whole, a link is followed, a FIFO and a
// device are written as they are, a full device or a directory is refused.
TEST_F(Output, EveryKindOfTargetIsWrittenAsWhatItIs) {
    // a.json is not among the names cleared in the loop below, so one document serves all the
    // report runs.
    const std::string doc = storedDocument();
    struct Case {
        const char* kind;
        std::function<bool()> make;  // false: cannot be made here (not root)
        std::string reader;          // a shell command run beside quintora
        // The two commands refuse a target with different statuses: run with 2, as for wrong
        // usage, and report with 1.
        int runStatus, reportStatus;
        std::function<void()> check;  // what is at the names afterwards
        const char* refusal;          // the message of a refused target
    };
    // The test uses the full path, the commands the relative name "target"; both mean the same
    // file because the shell runs in the scratch folder.
    const std::string t = modules_ / "target";
    auto written = [](const std::string& path) {
        const std::string text = testkit::contentOf(path);
        // Accepts the start of either output, JSON from run or a page from report. A file still
        // beginning with "old" fails here.
        EXPECT_TRUE(text.starts_with("{\n") || text.starts_with("<!DOCTYPE html>")) << text;
    };
    const Case cases[] = {
        {"regular",
         [&] {
             testkit::writeFile(t, "old");
             // A mode unlike the usual 0644 or 0600, so that a replacement made with default
             // permissions is noticed.
             return ::chmod(t.c_str(), 0640) == 0;
         },
         "", 0, 0,
         [&] {
             EXPECT_EQ(typeOf(t), fs::file_type::regular);
             EXPECT_EQ(fs::status(t).permissions() & fs::perms::all,
                       fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
             written(t);
         },
         nullptr},
        {"missing", [] { return true; }, "", 0, 0, [&] { written(t); }, nullptr},
        {"symlink",
         [&] {
             testkit::writeFile(modules_ / "real", "old");
             // The link's text is relative, so it resolves within the scratch folder.
             fs::create_symlink("real", t);
             return true;
         },
         "", 0, 0,
         [&] {
             EXPECT_EQ(typeOf(t), fs::file_type::symlink);
             written(modules_ / "real");
         },
         nullptr},
        {"dangling symlink",
         [&] {
             fs::create_symlink("absent", t);
             return true;
         },
         "", 0, 0,
         [&] {
             EXPECT_EQ(typeOf(t), fs::file_type::symlink);
             // Writing through a link to nothing must create the file it names and leave the link
             // in place.
             written(modules_ / "absent");
         },
         nullptr},
        {"FIFO", [&] { return ::mkfifo(t.c_str(), 0600) == 0; }, "cat target > got & ", 0, 0,
         [&] {
             EXPECT_EQ(typeOf(t), fs::file_type::fifo);
             // cat copied the FIFO into this file; the shell waited for it, so the content is
             // complete by now.
             written(modules_ / "got");
         },
         nullptr},
        {"standard output",
         [&] {
             // In quintora this link leads to its own standard output, so the document ends up in
             // r.out. The check of that text stands in the loop, since r does not exist yet where
             // this case is built.
             fs::create_symlink("/proc/self/fd/1", t);
             return true;
         },
         "", 0, 0, [&] { EXPECT_EQ(typeOf(t), fs::file_type::symlink); }, nullptr},
        {"null device", [&] { return device("target", kNullMinor); }, "", 0, 0,
         [&] { EXPECT_EQ(typeOf(t), fs::file_type::character); }, nullptr},
        {"full device", [&] { return device("target", kFullMinor); }, "", 2, 1,
         [&] { EXPECT_EQ(typeOf(t), fs::file_type::character); }, "No space left on device"},
        {"directory", [&] { return fs::create_directory(t); }, "", 2, 1,
         [&] { EXPECT_EQ(typeOf(t), fs::file_type::directory); }, "Is a directory"},
        {"immutable file",
         [&] {
             testkit::writeFile(t, "old");
             return markImmutable(t, true);
         },
         "", 2, 1,
         [&] {
             // The mark has to come off whatever the outcome, or the next round could not remove
             // the file.
             EXPECT_TRUE(markImmutable(t, false));
             EXPECT_EQ(testkit::contentOf(t), "old");
         },
         "Operation not permitted"},
        {"another user's file",
         [&] {
             testkit::writeFile(t, "old");
             // The user is tested first, so without root nothing is changed and the case is
             // skipped.
             return ::geteuid() == 0 && ::chown(t.c_str(), kOtherUser, kOtherGroup) == 0 &&
                    ::chmod(t.c_str(), 0600) == 0;
         },
         "", 0, 0,
         [&] {
             struct stat st {};
             // A failed ASSERT leaves only this lambda; the loop goes on with the next case.
             ASSERT_EQ(::stat(t.c_str(), &st), 0);
             EXPECT_EQ(st.st_uid, kOtherUser);
             EXPECT_EQ(st.st_gid, kOtherGroup);
             // The mask 07777 covers the set-id and sticky bits as well, so none of them may have
             // appeared.
             EXPECT_EQ(st.st_mode & 07777, 0600u);
             written(t);
         },
         nullptr},
    };
    for (const Case& c : cases) {
        // The first command changes what is at the target, so the case is built afresh for the
        // second.
        for (const bool run : {true, false}) {
            // Clears whatever the previous round left, including rounds whose make failed halfway.
            // remove_all removes a link itself, not what it leads to.
            for (const char* name : {"target", "real", "absent", "got"})
                fs::remove_all(modules_ / name);
            // Makes measured() speak of this round alone.
            forgetStarts();
            if (!c.make()) {
                std::cout << "skipped " << c.kind << ": cannot be made by this user\n";
                continue;
            }
            // --no-save is given so that the file named by --json is the output under test, with
            // no result stored beside it.
            const std::vector<std::string> args =
                run ? std::vector<std::string>{"run",       "--keys", QUINTORA_TEST_KEYS,
                                               "--settle",  "0",      "--only",
                                               "mem",       "--runs", "1",
                                               "--no-save", "--json", "target"}
                    : std::vector<std::string>{"report", doc, "-o", "target"};
            // For the FIFO the reader starts in the background before quintora, as opening a FIFO
            // for writing waits until somebody reads it.
            const ProcessResult r = quintora(args, c.reader);
            const std::string what = std::string(c.kind) + (run ? " --json" : " -o");
            EXPECT_EQ(r.exitStatus, run ? c.runStatus : c.reportStatus) << what << ": " << r.err;
            if (c.refusal) {
                EXPECT_NE(r.err.find("cannot write target: " + std::string(c.refusal)),
                          std::string::npos)
                    << what << ": " << r.err;
                if (run) {
                    EXPECT_FALSE(measured()) << what << ": measured for a refused target";
                }
            }
            if (std::string(c.kind) == "standard output") {
                EXPECT_NE(r.out.find(run ? "\"schema\": " : "<!DOCTYPE html>"), std::string::npos)
                    << what;
            }
            c.check();
            // Holds for written and refused targets alike: no entry with .part- in its name may
            // stay in the folder.
            for (const std::string& entry : testkit::entries(modules_.dir())) {
                EXPECT_EQ(entry.find(".part-"), std::string::npos) << what << ": " << entry;
            }
        }
    }
}

// Every command fails, once and plainly, when its standard output is closed
// or full; run finds out before it measures.
TEST_F(Output, EveryCommandFailsWhenItsOutputIsLost) {
    const std::string doc = storedDocument();
    // The commands below name this result as 1, so without it they would fail for another reason;
    // hence ASSERT.
    ASSERT_EQ(quintora({"import", doc}).exitStatus, 0);
    const std::string keys = QUINTORA_TEST_KEYS;
    // Commands that write a file or a store, such as report -o and import, are listed too, since
    // they also print to standard output.
    const std::vector<std::vector<std::string>> commands = {
        {"run", "--keys", keys, "--settle", "0", "--only", "mem", "--runs", "1"},
        {"run", "--keys", keys, "--settle", "0", "--only", "mem", "--runs", "1", "--json", "-"},
        {"verify", "--keys", keys, "--module", "cpu", "--checksum", "c",
         testkit::printedLine(1, "c")},
        {"verify", "--keys", keys, "--json", doc},
        {"history"},
        {"history", "--json"},
        {"show", "1"},
        {"show", "1", "--json"},
        {"show", "1", "--verify", "--keys", keys},
        {"export", "1"},
        {"compare", "1", doc},
        {"import", doc, "--db", "other.db"},
        {"report", "1", "-o", "page.html"},
        {"help", "run"},
        {"--help"},
        {"--version"},
    };
    struct Lost {
        std::string what, redirection, reason;
    };
    // Closing descriptor 1 needs no privilege, so this case runs for any user, while the full
    // device is added only where its node can be made.
    std::vector<Lost> outputs = {{"closed", ">&-", "Bad file descriptor"}};
    if (device("full", kFullMinor)) {
        outputs.push_back({"full", ">full", "No space left on device"});
    }
    for (const auto& [what, redirection, reason] : outputs) {
        for (const auto& args : commands) {
            forgetStarts();
            fs::remove(modules_ / "other.db");  // import stores the result before it prints
            const ProcessResult r = quintora(args, "", redirection);
            // The first and last arguments tell the commands apart in a failure message.
            const std::string command = what + ": " + args[0] + " " + args.back();
            EXPECT_EQ(r.exitStatus, 1) << command << ": " << r.err;
            const std::string message = "quintora: cannot write the result: " + reason;
            const std::size_t at = r.err.find(message);
            EXPECT_NE(at, std::string::npos) << command << ": " << r.err;
            // Searches again from just after the first match. If there was none, at + 1 wraps to 0
            // and the search finds nothing again, so only the check above fails.
            EXPECT_EQ(r.err.find(message, at + 1), std::string::npos) << command << ": twice";
            if (args[0] == "run") {
                EXPECT_FALSE(measured()) << command;
            }
        }
    }
}

// No output replaces what its command reads, whatever name or link leads to
// it, and run finds out before it measures.
TEST_F(Output, NoOutputReplacesAnInput) {
    const std::string doc = storedDocument();
    ASSERT_EQ(quintora({"import", doc, "--db", "s.db"}).exitStatus, 0);
    // A copy, so that a run which did overwrite its key file would spoil only the scratch folder.
    fs::copy_file(QUINTORA_TEST_KEYS, modules_ / "keys.txt");
    fs::create_symlink("s.db", modules_ / "store-link");
    fs::create_symlink("a.json", modules_ / "doc-link");
    // A hard link has no target to read: the two names can be matched only by the identity of the
    // file, not by comparing paths.
    fs::create_hard_link(modules_ / "keys.txt", modules_ / "keys-too");
    // The common start of the run cases, which makes s.db and keys.txt inputs of the command. The
    // rows below add just the --json target.
    const std::vector<std::string> run = {"run", "--settle", "0",    "--only", "mem",     "--runs",
                                          "1",   "--db",     "s.db", "--keys", "keys.txt"};
    // The names reach an input directly, by symbolic link, by hard link, or, with s.db-wal, as the
    // write-ahead log SQLite keeps beside the database. For a link, the message must also name the
    // file behind it.
    const struct {
        std::vector<std::string> args;
        const char* input;  // what must stay as it was
        int status;
        const char* refusal;
    } cases[] = {
        {{"--json", "s.db"}, "s.db", 2, "cannot write s.db: this command reads it"},
        {{"--json", "store-link"}, "s.db", 2, "cannot write store-link: it is s.db, which"},
        {{"--json", "s.db-wal"}, "s.db", 2, "cannot write s.db-wal: this command reads it"},
        {{"--json", "keys.txt"}, "keys.txt", 2, "cannot write keys.txt: this command reads it"},
        {{"--json", "keys-too"}, "keys.txt", 2, "cannot write keys-too: it is keys.txt, which"},
        {{"report", "1", "--db", "s.db", "-o", "s.db"},
         "s.db",
         1,
         "cannot write s.db: this command reads it"},
        {{"report", "a.json", "-o", "a.json"},
         "a.json",
         1,
         "cannot write a.json: this command reads it"},
        {{"report", "a.json", "-o", "doc-link"},
         "a.json",
         1,
         "cannot write doc-link: it is a.json, which"},
    };
    for (const auto& c : cases) {
        std::vector<std::string> args = c.args;
        // Rows starting with "report" are complete commands; the others are only the tail of a run
        // and get the common start put in front.
        if (args[0] != "report") args.insert(args.begin(), run.begin(), run.end());
        // Read anew for each case, so damage done by one case is not blamed on the next.
        const std::string before = testkit::contentOf(modules_ / c.input);
        forgetStarts();
        const ProcessResult r = quintora(args);
        const std::string what = args[0] + " " + args.back();
        EXPECT_EQ(r.exitStatus, c.status) << what << ": " << r.err;
        EXPECT_NE(r.err.find(c.refusal), std::string::npos) << what << ": " << r.err;
        // Compares the whole content, so a refusal that came after the file was emptied or partly
        // written would still fail.
        EXPECT_EQ(testkit::contentOf(modules_ / c.input), before) << what;
        EXPECT_FALSE(measured()) << what;
    }
}

}  // namespace
}  // namespace quintora::host
