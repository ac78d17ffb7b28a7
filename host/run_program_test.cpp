// `quintora run` started as a person would, with stand-in modules beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "seal/verify.h"
#include "testing/support.h"

namespace quintora::host {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::moduleName;
using seal::Verdict;
using seal::verifyLine;

namespace {

namespace fs = std::filesystem;

class RunCommand : public ::testing::Test {
protected:
    void SetUp() override {
        dir_ =
            fs::path(QUINTORA_TEST_TMP) /
            ("run-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        fs::copy_file(fs::path(QUINTORA_BIN_DIR) / "quintora", dir_ / "quintora");
    }
    void TearDown() override { fs::remove_all(dir_); }

    void addModule(const std::string& name, const std::string& script) {
        fs::path path = dir_ / name;
        std::ofstream(path) << "#!/bin/sh\n" << script << "\n";
        fs::permissions(path, fs::perms::owner_all);
    }
    ProcessResult run(std::vector<std::string> args) {
        args.insert(args.begin(), {(dir_ / "quintora").string(), "run"});
        return runProcess(args);
    }

    fs::path dir_;
};

TEST_F(RunCommand, StartsModulesBesideItWithFreshChecksumsAndReportsFailures) {
    addModule("quintora-mem", "printf error");
    addModule("quintora-disk", "echo \"$@\" > \"$(dirname \"$0\")/disk-args\"; exit 1");
    ProcessResult r = run({"--disk-path", "/some dir"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("mem     bandwidth         failed (status 0: error)"), std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("disk    write|read        failed (status 1)"), std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("cpu "), std::string::npos) << "a module that is not there runs";

    std::string diskArgs;
    std::getline(std::ifstream(dir_ / "disk-args"), diskArgs);
    EXPECT_TRUE(std::regex_match(diskArgs, std::regex("-p /some dir -c [A-Za-z0-9]{32}")))
        << diskArgs;
}

TEST_F(RunCommand, NoModuleAtAllIsAFailure) {
    ProcessResult r = run({});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_NE(r.out.find("no module found in "), std::string::npos) << r.out;
}

TEST_F(RunCommand, UsageErrorsExitTwo) {
    for (std::vector<std::string> args :
         {std::vector<std::string>{"--disk-path"}, std::vector<std::string>{"--threads", "3"},
          std::vector<std::string>{"extra"}}) {
        ProcessResult r = run(args);
        EXPECT_EQ(r.exitStatus, 2) << args[0];
        EXPECT_TRUE(r.err.starts_with("quintora: ")) << r.err;
        EXPECT_NE(r.err.find("Try 'quintora --help'"), std::string::npos) << r.err;
    }
}

}  // namespace
}  // namespace quintora::host
