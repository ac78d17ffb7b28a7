// A child confined with writeOnlyBeneathRuleset: every way of changing the file
// system outside its folders fails, inside it all still work, and reading
// stays allowed everywhere.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "platform/fd.h"
#include "platform/linux.h"
#include "platform/process.h"
#include "testing/scratch.h"

namespace quintora::platform {
namespace {

namespace fs = std::filesystem;

TEST(Confinement, WritesOnlyBeneathItsFoldersAndReadsEverywhere) {
    testkit::ScratchDir dir("confinement");
    const std::string inside = dir.subdir("inside"), outside = dir.subdir("outside");
    testkit::writeFile(outside + "/kept", "kept");
    testkit::writeFile(inside + "/mine", "mine");
    errno = 0;  // a failure must say why, not leave an earlier call's errno
    UniqueFd rules(writeOnlyBeneathRuleset({inside}));
    if (!rules && (errno == ENOSYS || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "this kernel has no Landlock (the free-room checks stand in for it)";
    }
    ASSERT_TRUE(rules) << std::strerror(errno);
    struct Case {
        std::string script;
        bool allowed;
    };
    const Case cases[] = {
        {"cat \"$O/kept\"", true},
        // Nothing it runs can gain privileges (a set-user-ID program) and shed the rules.
        {"grep -q '^NoNewPrivs:[[:space:]]*1$' /proc/self/status", true},
        {": > \"$I/new\"", true},
        {": > \"$I/f\" && mkdir \"$I/d\" && mv \"$I/f\" \"$I/d/\" && rm -r \"$I/d\"", true},
        {": > \"$O/new\"", false},
        {"echo more >> \"$O/kept\"", false},
        {"truncate -s 0 \"$O/kept\"", false},
        {"mkdir \"$O/d\"", false},
        {"rm \"$O/kept\"", false},
        {"ln -s x \"$O/link\"", false},
        {"mkfifo \"$O/fifo\"", false},
        {"mv \"$I/mine\" \"$O/\"", false},
        {": > \"$I/../new\"", false},
    };
    for (const Case& c : cases) {
        ProcessOptions options;
        options.confinement = rules.get();
        options.extraEnv = {"I=" + inside, "O=" + outside};
        ProcessResult r = runProcess({"/bin/sh", "-c", c.script + " 2>&-"}, options);
        EXPECT_EQ(r.exitStatus == 0, c.allowed) << c.script << ": " << r.err;
    }
    EXPECT_EQ(testkit::contentOf(outside + "/kept"), "kept");
    EXPECT_EQ(testkit::entries(outside), std::vector<std::string>{"kept"});
    EXPECT_FALSE(fs::exists(dir / "new"));
    // The rules bind the children, never the process that made them.
    testkit::writeFile(outside + "/after", "");
}

TEST(Confinement, AFolderThatCannotBeOpenedIsNoRuleset) {
    testkit::ScratchDir dir("confinement");
    errno = 0;
    EXPECT_EQ(writeOnlyBeneathRuleset({dir / "missing"}), -1);
    EXPECT_TRUE(errno == ENOENT || errno == ENOSYS || errno == EOPNOTSUPP) << errno;
}

}  // namespace
}  // namespace quintora::platform
