#include "host/paths.h"

#include <gtest/gtest.h>

namespace quintora::host {
namespace {

TEST(Paths, BuildTreeKeepsModulesBesideAndTheBuildsKeyFile) {
    const auto bin = std::filesystem::weakly_canonical(QUINTORA_BIN_DIR);
    Paths p = pathsFor(bin / "quintora");
    EXPECT_EQ(p.moduleDir, bin);
    EXPECT_EQ(p.keyFile, QUINTORA_TEST_KEYS);
}

TEST(Paths, InstalledFindsModulesAndKeyFileRelativeToItself) {
    Paths p = pathsFor("/opt/somewhere/bin/quintora");
    EXPECT_EQ(p.moduleDir, "/opt/somewhere/libexec/quintora");
    EXPECT_EQ(p.keyFile, "/opt/somewhere/etc/quintora/keys.txt");
}

}  // namespace
}  // namespace quintora::host
