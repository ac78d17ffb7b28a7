// A disk run ended by a signal once its file exists: the probe program runs one
// small measurement and waits between its phases.
#include "disktest/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "testing/scratch.h"

extern char** environ;

namespace quintora::disktest {
namespace {

using testkit::entries;
using testkit::ScratchDir;
using Names = std::vector<std::string>;

// The probe, started by a shell that may ignore SIGHUP first (as nohup does),
// with its standard output on a pipe.
class Probe {
public:
    Probe(const std::string& dir, bool ignoreHangup) {
        int fds[2];
        if (pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        std::string script =
            std::string(ignoreHangup ? "trap '' HUP; " : "") + "exec \"$0\" \"$1\"";
        std::vector<std::string> args = {"/bin/sh", "-c", script, QUINTORA_DISK_SIGNAL_PROBE, dir};
        std::vector<char*> argv;
        for (std::string& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        int spawned = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        out_ = fds[0];
        if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "posix_spawn");
    }
    ~Probe() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(out_);
    }

    // The name of the run's file, once it exists; "" when the run ended first.
    std::string fileName() {
        std::string line;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // The wait status after the signals, sent one after the other.
    int endWith(std::vector<int> signals) {
        for (int s : signals) kill(pid_, s);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
        return status;
    }

private:
    pid_t pid_ = -1;
    int out_ = -1;
};

class SignalledRun : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* old = std::getenv("TMPDIR")) savedTmp_ = old;
        setenv("TMPDIR", tmp_.c_str(), 1);
    }
    void TearDown() override {
        if (savedTmp_.empty()) {
            unsetenv("TMPDIR");
        } else {
            setenv("TMPDIR", savedTmp_.c_str(), 1);
        }
    }
    ScratchDir scratch_;
    const std::string dir_ = scratch_.subdir("dir");
    const std::string tmp_ = scratch_.subdir("tmp");
    std::string savedTmp_;
};

TEST_F(SignalledRun, LeavesNothingBehindAndEndsByTheSignal) {
    testkit::writeFile(scratch_ / "plain", "a regular file");
    struct Where {
        const char* label;
        std::string dir;
    } places[] = {{"directory under test", dir_}, {"fallback directory", scratch_ / "plain/sub"}};
    for (const Where& where : places) {
        for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
            SCOPED_TRACE(std::string(where.label) + ", signal " + std::to_string(signal));
            Probe probe(where.dir, false);
            std::string file = probe.fileName();
            ASSERT_FALSE(file.empty()) << "the run ended before its second phase";
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
            int status = probe.endWith({signal});
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
            EXPECT_EQ(WTERMSIG(status), signal);
            EXPECT_EQ(entries(dir_), Names{});
            EXPECT_EQ(entries(tmp_), Names{});
        }
    }
}

TEST_F(SignalledRun, AnIgnoredHangupStaysIgnored) {
    Probe probe(dir_, true);
    ASSERT_FALSE(probe.fileName().empty());
    int status = probe.endWith({SIGHUP, SIGTERM});
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(entries(dir_), Names{});
}

}  // namespace
}  // namespace quintora::disktest
