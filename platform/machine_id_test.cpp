/*
 * Runs machineId over files written to a scratch folder, covering accepted shapes, near misses and
 * paths that cannot be read.
 */
#include "platform/machine_id.h"

#include <gtest/gtest.h>

#include "testing/scratch.h"

namespace quintora::platform {
namespace {

TEST(MachineId, TheSystemsThirtyTwoHexDigitsOrNone) {
    testkit::ScratchDir dir("machine-id");
    const std::string id = "0123456789abcdef0123456789abcdef";
    // The near misses sit one step from the accepted 32 digits: 31, 33, a final g, a second line
    // end. The 4096 bytes exceed the reader's limit of 64 instead.
    const struct {
        const char* what;
        std::string content;
        std::string expected;
    } cases[] = {
        {"as systemd writes it", id + "\n", id},
        {"without its line end", id, id},
        {"in capitals", "0123456789ABCDEF0123456789ABCDEF\n", id},
        {"empty, as an image leaves it", "", ""},
        {"on a first boot", "uninitialized\n", ""},
        {"a digit short", id.substr(1) + "\n", ""},
        {"a digit more", id + "0\n", ""},
        {"not hex", "0123456789abcdef0123456789abcdeg\n", ""},
        {"two lines", id + "\n\n", ""},
        {"far too long", std::string(4096, 'a'), ""},
    };
    for (const auto& c : cases) {
        testkit::writeFile(dir / "machine-id", c.content);
        EXPECT_EQ(machineId(dir / "machine-id"), c.expected) << c.what;
    }
    EXPECT_EQ(machineId(dir / "none"), "");
    // A folder opens read-only without error; it is the read that fails, with EISDIR.
    EXPECT_EQ(machineId(dir.path()), "") << "a folder";
}

}  // namespace
}  // namespace quintora::platform
