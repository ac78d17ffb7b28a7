// A disk run ended by a signal once its file exists: the probe program runs one
// small measurement and waits between its phases.
#include "disktest/signal_cleanup.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/linux.h"
#include "platform/process.h"
#include "testing/scratch.h"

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
        if (platform::closeOnExecPipe(fds) != 0)
            throw std::system_error(errno, std::generic_category(), "pipe");
        out_ = fds[0];
        std::string script =
            // No core file of SIGQUIT in the test's folder.
            std::string(ignoreHangup ? "trap '' HUP; " : "") + "ulimit -c 0; exec \"$0\" \"$1\"";
        platform::SpawnOptions options;
        options.out = fds[1];
        try {
            child_ = platform::spawn({"/bin/sh", "-c", script, QUINTORA_DISK_SIGNAL_PROBE, dir},
                                     options);
        } catch (...) {
            close(fds[1]);
            throw;
        }
        close(fds[1]);
    }
    ~Probe() {
        child_ = platform::Child();  // killed and reaped before its pipe goes
        close(out_);
    }

    // The name of the run's file, once it exists; "" when the run ended first.
    std::string fileName() {
        std::string line;
        char c;
        while (read(out_, &c, 1) == 1 && c != '\n') line += c;
        return line;
    }

    // How it ended after the signals, sent one after the other.
    platform::Exit endWith(std::vector<int> signals) {
        for (int s : signals) child_.signal(s);
        return child_.wait();
    }

private:
    platform::Child child_;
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
        for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU}) {
            SCOPED_TRACE(std::string(where.label) + ", signal " + std::to_string(signal));
            Probe probe(where.dir, false);
            std::string file = probe.fileName();
            ASSERT_FALSE(file.empty()) << "the run ended before its second phase";
            EXPECT_TRUE(std::filesystem::exists(file)) << file;
            EXPECT_EQ(probe.endWith({signal}).signal, signal);
            EXPECT_EQ(entries(dir_), Names{});
            EXPECT_EQ(entries(tmp_), Names{});
        }
    }
}

TEST_F(SignalledRun, AnIgnoredHangupStaysIgnored) {
    Probe probe(dir_, true);
    ASSERT_FALSE(probe.fileName().empty());
    EXPECT_EQ(probe.endWith({SIGHUP, SIGTERM}).signal, SIGTERM);
    EXPECT_EQ(entries(dir_), Names{});
}

}  // namespace
}  // namespace quintora::disktest
