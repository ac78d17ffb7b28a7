#include "platform/files.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>

#include "platform/fd.h"
#include "testing/scratch.h"

namespace quintora::platform {
namespace {

namespace fs = std::filesystem;

// The errno of the system_error that body throws, or 0 when it throws none.
int errorOf(const std::function<void()>& body) {
    try {
        body();
    } catch (const std::system_error& e) {
        return e.code().value();
    }
    return 0;
}

// Whatever name or link leads to an input, by inode or by the path it was
// noted at before it existed, neither the check nor the write replaces it.
TEST(Files, NoOutputReplacesANotedInput) {
    testkit::ScratchDir dir("files");
    const std::string input = dir / "input";
    UniqueFd held;  // a descriptor of the input, as a redirection leaves one
    const struct {
        const char* what;
        std::function<void()> make;  // makes "output" and notes the input
        bool refused;
    } cases[] = {
        {"a link to it",
         [&] {
             readFileBounded(input, 100);
             fs::create_symlink("input", dir / "output");
         },
         true},
        {"a hard link", [&] { noteInput(input), fs::create_hard_link(input, dir / "output"); },
         true},
        {"a link through a folder link",
         [&] {
             noteInput(input);
             fs::create_directory_symlink(dir.path(), dir / "here");
             fs::create_symlink("here/input", dir / "output");
         },
         true},
        {"its open descriptor",
         [&] {
             readFileBounded(input, 100);
             held.reset(::open(input.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
             fs::create_symlink("/proc/self/fd/" + std::to_string(held.get()), dir / "output");
         },
         true},
        {"noted before it was made",
         [&] {
             noteInput(dir / "output");
             testkit::writeFile(dir / "output", "input");
         },
         true},
        {"another file", [&] { readFileBounded(input, 100); }, false},
    };
    for (const auto& c : cases) {
        forgetInputs();
        for (const char* name : {"input", "output", "here"}) fs::remove(dir / name);
        testkit::writeFile(input, "input");
        c.make();
        const std::string output = dir / "output";
        EXPECT_EQ(errorOf([&] { checkOutput(output); }), c.refused ? EEXIST : 0) << c.what;
        EXPECT_EQ(errorOf([&] { writeOutput(output, "output"); }), c.refused ? EEXIST : 0)
            << c.what;
        EXPECT_EQ(testkit::contentOf(c.refused ? output : input), "input") << c.what;
    }
    forgetInputs();
}

// A part file's name taken beforehand, by a file anyone may write or by a
// link to another file, is refused: neither becomes the output.
TEST(Files, APartFileThatIsThereAlreadyIsNeverWritten) {
    testkit::ScratchDir dir("files");
    const std::string target = dir / "out.json";
    const std::string part = target + ".part-" + std::to_string(::getpid());
    const std::function<void()> makers[] = {
        [&] {
            testkit::writeFile(part, "theirs");
            ::chmod(part.c_str(), 0666);
        },
        [&] { fs::create_symlink("victim", part); },
    };
    for (const auto& make : makers) {
        for (const char* name : {"out.json", "victim"}) testkit::writeFile(dir / name, "old");
        fs::remove(part);
        make();
        EXPECT_EQ(errorOf([&] { writeOutput(target, "new"); }), EEXIST);
        EXPECT_EQ(testkit::contentOf(target), "old");
        EXPECT_EQ(testkit::contentOf(dir / "victim"), "old");
    }
    EXPECT_EQ(testkit::contentOf(part), "old");  // through the link: the victim, untouched
}

std::atomic<int> gHandled{0};

// A FIFO nobody reads keeps the writer waiting until a signal it handles
// (as StopSignals handles INT and TERM) comes; then the write fails.
TEST(Files, AWaitForAFifosReaderEndsAtAHandledSignal) {
    testkit::ScratchDir dir("files");
    const std::string fifo = dir / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) { ++gHandled; };  // no SA_RESTART, as StopSignals
    ::sigaction(SIGUSR1, &action, &previous);

    std::atomic<pid_t> writer{0};
    int error = -1;
    std::thread thread([&] {
        writer = static_cast<pid_t>(::syscall(SYS_gettid));
        error = errorOf([&] { writeOutput(fifo, "result"); });
    });
    // Signalled only once it waits in open(), so that the signal ends that wait.
    auto waitsInOpen = [&] {
        const std::string call = "/proc/self/task/" + std::to_string(writer) + "/syscall";
        return testkit::contentOf(call).starts_with(std::to_string(SYS_openat) + " ");
    };
    while (writer == 0 || !waitsInOpen()) std::this_thread::yield();
    ::syscall(SYS_tgkill, ::getpid(), writer.load(), SIGUSR1);
    while (gHandled == 0) std::this_thread::yield();
    // A reader now would let a writer that went back to waiting through.
    UniqueFd reader(::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    thread.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_EQ(error, EINTR);
}

}  // namespace
}  // namespace quintora::platform
