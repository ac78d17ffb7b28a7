// The systemd units as the package installs them, read by systemd's own checker.
#include <gtest/gtest.h>

#include <filesystem>

#include "platform/process.h"
#include "testing/daemon.h"
#include "testing/scratch.h"

namespace quintora {
namespace {

namespace fs = std::filesystem;

const std::string kAnalyze = "/usr/bin/systemd-analyze";

class Units : public ::testing::Test {
protected:
    void SetUp() override {
        if (!fs::exists(kAnalyze))
            GTEST_SKIP() << "systemd-analyze is not installed (Debian: systemd)";
        platform::ProcessResult install = platform::runProcess(
            {QUINTORA_CMAKE, "--install", QUINTORA_BUILD_DIR, "--prefix", prefix_});
        ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    }
    platform::ProcessResult analyze(std::vector<std::string> args) const {
        args.insert(args.begin(), kAnalyze);
        for (std::string& a : args) {
            if (a.starts_with("quintora-")) a = units_ + "/" + a;
        }
        // It stamps /run/systemd when it loads units: a /run of its own takes that.
        return platform::runProcess(testkit::withPrivateRun(args));
    }

    testkit::ScratchDir dir_{"systemd"};
    const std::string prefix_ = dir_ / "prefix";
    const std::string units_ = prefix_ + "/lib/systemd/system";
};

// A unit systemd cannot fully read only draws a warning from verify, so any
// output at all fails the test, not just the exit status.
TEST_F(Units, VerifyWithoutAWordAndNameTheInstalledProgramAndKeyFile) {
    platform::ProcessResult verify =
        analyze({"verify", "quintora-serve.service", "quintora-run.service", "quintora-run.timer"});
    EXPECT_EQ(verify.exitStatus, 0);
    EXPECT_EQ(verify.out + verify.err, "");
    const std::string serve = testkit::contentOf(units_ + "/quintora-serve.service");
    EXPECT_NE(serve.find("ExecStart=" + fs::canonical(prefix_).string() + "/bin/quintora serve "),
              std::string::npos)
        << serve;
    EXPECT_NE(serve.find("LoadCredential=keys:" + fs::canonical(prefix_).string() +
                         "/etc/quintora/keys.txt\n"),
              std::string::npos)
        << serve;
}

// systemd's own score of what a service could reach if it were taken over,
// from 0 (nothing) to 10 (everything), given to --threshold in tenths, and its
// reading of UMask: what either writes is its user's alone. The service scores
// 3.2 (without DynamicUser 3.7, without an empty capability set 5.5); the run,
// as root with the GPU's devices and a compiler of kernels, 6.0.
TEST_F(Units, EachServiceIsConfinedAndWritesFilesForItsUserAlone) {
    const std::pair<const char*, const char*> cases[] = {
        {"quintora-serve.service", "--threshold=35"},
        {"quintora-run.service", "--threshold=62"},
    };
    for (const auto& [unit, threshold] : cases) {
        SCOPED_TRACE(unit);
        platform::ProcessResult security = analyze({"security", "--offline=yes", threshold, unit});
        EXPECT_EQ(security.exitStatus, 0) << security.out << security.err;
        EXPECT_NE(security.out.find("\u2713 UMask="), std::string::npos) << security.out;
    }
}

// The weekly run is tried again after a failure (one 502 at submission would
// otherwise lose the host's week), but not for a wrong setting, and not all
// day; OpenCL's kernel cache stays in the unit's own cache folder, not under
// a home directory.
TEST_F(Units, TheRunRetriesAFailureAndKeepsItsKernelCacheToItself) {
    const std::string run = testkit::contentOf(units_ + "/quintora-run.service");
    for (const char* line : {"\nRestart=on-failure\n", "\nRestartPreventExitStatus=2\n",
                             "\nStartLimitBurst=4\n", "\nCacheDirectory=quintora-run\n",
                             "\nEnvironment=POCL_CACHE_DIR=/var/cache/quintora-run\n"}) {
        EXPECT_NE(run.find(line), std::string::npos) << line << " missing in\n" << run;
    }
}

}  // namespace
}  // namespace quintora
