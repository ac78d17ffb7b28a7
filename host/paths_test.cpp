/*
 * Checks both layouts on real folders, since pathsFor looks at the disk, and that a given key file
 * wins over the default.
 */
#include "host/paths.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace quintora::host
