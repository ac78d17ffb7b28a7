#include "host/paths.h"

#include <gtest/gtest.h>

#include <cerrno>

#include "testing/scratch.h"

namespace quintora::host {
namespace {

namespace fs = std::filesystem;

TEST(Paths, WithoutAnInstalledModuleFolderModulesAreBesideAndTheKeyFileIsTheBuilds) {
    testkit::ScratchDir copy("paths-copy");
    // The build's own folder and a fresh scratch one: with no installed module folder beside
    // either, both give the same kind of answer.
    for (const fs::path& bin : {fs::path(QUINTORA_BIN_DIR), fs::path(copy.subdir("bin"))}) {
        Paths p = pathsFor(bin / "quintora");
        EXPECT_EQ(p.moduleDir, bin);
        EXPECT_EQ(p.keyFile, QUINTORA_TEST_KEYS);
    }
}

TEST(Paths, InstalledFindsModulesAndKeyFileRelativeToItself) {
    testkit::ScratchDir prefix("paths-installed");
    prefix.subdir("bin");
    // This folder alone makes the layout an installed one; neither the program nor keys.txt is
    // created.
    prefix.subdir("libexec/quintora");
    Paths p = pathsFor(prefix / "bin/quintora");
    EXPECT_EQ(p.moduleDir, prefix / "libexec/quintora");
    EXPECT_EQ(p.keyFile, prefix / "etc/quintora/keys.txt");
}

TEST(Paths, TheKeyFileReadIsTheOneGivenElseTheDefault) {
    EXPECT_EQ(keyFileToRead("given/keys.txt"), fs::path("given/keys.txt"));
    EXPECT_EQ(keyFileToRead(""), QUINTORA_TEST_KEYS);  // this test program is not installed
}

// Root reads every file, so the refusal a user outside the group meets is given.
TEST(Paths, TheDefaultKeyFilesRefusalSaysHowToJoinTheGroup) {
    const std::string said = "cannot open key file /opt/k: Permission denied";
    const struct {
        bool isDefault;
        int error;
        std::string message;
    } cases[] = {
        {true, EACCES,
         said + " (only the quintora group may read it: sudo adduser $USER quintora, then log in "
                "again)"},
        {false, EACCES, said},  // their own --keys: the group has nothing to do with it
        {true, ENOENT, said},
        {true, 0, said},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyFileAdvice(said, c.isDefault, c.error), c.message) << c.error;
    }
}

}  // namespace
}  // namespace quintora::host
