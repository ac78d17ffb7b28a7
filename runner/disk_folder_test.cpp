#include "runner/disk_folder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <limits>

#include "platform/linux.h"
#include "runner/runner.h"
#include "testing/runner/stand_ins.h"
#include "testing/support.h"

namespace quintora::runner {
namespace {

namespace fs = std::filesystem;
using testkit::StandIns;

constexpr std::uint64_t kPlenty = 50'000'000'000, kNoLimit = std::numeric_limits<uint64_t>::max();

// Where the kernel cannot confine the module, each way it would fall back to
// another disk is refused before it runs, and only those.
TEST(UnconfinedRefusal, RefusesWhatWouldMakeTheModuleFallBack) {
    // The module's deepest file is 42 bytes below its folder.
    const std::string longest(PATH_MAX - 43, 'd'), tooLong(PATH_MAX - 42, 'd');
    struct Case {
        std::string folder;
        platform::Room room;
        std::string refusal;  // the start of it; "" for none
    } cases[] = {
        {"/disk/f", {kPlenty, 1000}, ""},
        {"/disk/f", {1'100'000'000, 1}, ""},
        {"/disk/f", {kPlenty, kNoLimit}, ""},
        {longest, {kPlenty, 1000}, ""},
        {tooLong, {kPlenty, 1000}, "the path " + tooLong + " is too long: the disk module's"},
        {"/disk/f",
         {1'099'999'999, 1000},
         "not enough room for the disk measurement in /disk/f: "
         "1099 MB free, 1100 MB needed"},
        {"/disk/f", {0, 1000}, "not enough room for the disk measurement in /disk/f: 0 MB free"},
        {"/disk/f", {kPlenty, 0}, "no free inode for the disk measurement in /disk/f"},
    };
    for (const Case& c : cases) {
        const std::string got = unconfinedRefusal(c.folder, c.room);
        SCOPED_TRACE(c.folder.substr(0, 20) + " " + std::to_string(c.room.freeBytes) + " " +
                     std::to_string(c.room.freeInodes));
        if (c.refusal.empty()) {
            EXPECT_EQ(got, "");
        } else {
            EXPECT_TRUE(got.starts_with(c.refusal)) << got;
            EXPECT_TRUE(
                got.ends_with("(this kernel cannot keep the disk module from writing "
                              "elsewhere)"))
                << got;
        }
    }
}

DiskConfinement pretending(int rulesetError, int roomError, platform::Room room) {
    return {[rulesetError](const std::vector<fs::path>&) {
                errno = rulesetError;
                return -1;
            },
            [roomError, room](const fs::path&, platform::Room& into) {
                into = room;
                return roomError;
            }};
}

// The folder's confinement, or where there is none its checks, decide whether
// the run may go ahead; the folder goes either way.
TEST(DiskFolder, ConfinedOrCheckedAndRemovedEitherWay) {
    testkit::ScratchDir under("disk-folder");
    struct Case {
        DiskConfinement confinement;
        std::string error;  // its start
    } cases[] = {
        {pretending(ENOSYS, 0, {kPlenty, 1000}), ""},
        {pretending(EOPNOTSUPP, 0, {kPlenty, 1000}), ""},
        {pretending(ENOSYS, 0, {10'000'000, 1000}), "not enough room for the disk measurement"},
        {pretending(ENOSYS, 0, {kPlenty, 0}), "no free inode"},
        {pretending(ENOSYS, EIO, {}), "cannot tell the room in "},
        {pretending(EACCES, 0, {kPlenty, 1000}), "cannot confine the disk module to "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        fs::path made;
        {
            DiskFolder folder(under.path(), c.confinement);
            made = folder.path();
            EXPECT_TRUE(fs::is_directory(made));
            EXPECT_TRUE(folder.error().starts_with(c.error)) << folder.error();
            EXPECT_EQ(c.error.empty(), folder.error().empty()) << folder.error();
            EXPECT_EQ(folder.ruleset(), -1);
        }
        EXPECT_FALSE(fs::exists(made));
    }
}

Settings diskSettings(const StandIns& modules, const fs::path& under) {
    Settings s;
    s.moduleDir = modules.dir();
    s.measurements = selectMeasurements("disk");
    s.runs = 1;
    s.settle.boundSeconds = 0;
    s.diskPath = under;
    return s;
}

// A module that falls back past its folder (as the real one did to
// /QuintoraTemp.DeleteMe on a full disk) cannot write there: the run fails
// with the module's own message instead of measuring another disk.
TEST(DiskFolder, AModuleThatFallsBackOutsideItsFolderFailsTheRun) {
    StandIns modules;
    const std::string under = modules / "under", outside = modules / "QuintoraTemp.DeleteMe";
    fs::create_directory(under);
    errno = 0;
    platform::UniqueFd probe(platform::writeOnlyBeneathRuleset({under}));
    if (!probe && (errno == ENOSYS || errno == EOPNOTSUPP)) {
        GTEST_SKIP() << "this kernel has no Landlock: the checks stand in (tested above)";
    }
    ASSERT_TRUE(probe) << std::strerror(errno);
    modules.add("disk",
                "touch \"$2/inside\" || exit 3\n"
                "if ! touch \"" +
                    outside +
                    "\" 2>&-; then\n"
                    "  echo 'Error: Failed to open the file'; exit 1\nfi\nexec " +
                    StandIns::sealCommand("disk", "100|200"));
    const result::Document doc =
        runMeasurements(diskSettings(modules, under), testkit::buildKeys());
    const result::Run& run = doc.measurements.at(0).runs.at(0);
    EXPECT_FALSE(run.verified);
    EXPECT_EQ(run.error, "exit status 1: Error: Failed to open the file");
    EXPECT_FALSE(fs::exists(outside));
    EXPECT_TRUE(fs::is_empty(under));
}

// Where the kernel cannot confine and the folder's disk is full, the module
// never starts: a failed run that says why.
TEST(DiskFolder, WithoutLandlockAFullDiskIsRefusedBeforeTheModuleStarts) {
    StandIns modules;
    const std::string under = modules / "under";
    fs::create_directory(under);
    modules.add("disk", "exec " + StandIns::sealCommand("disk", "100|200"));
    Settings s = diskSettings(modules, under);
    s.diskConfinement = pretending(ENOSYS, 0, {500'000'000, 1000});
    const result::Document doc = runMeasurements(s, testkit::buildKeys());
    const result::Run& run = doc.measurements.at(0).runs.at(0);
    EXPECT_TRUE(run.error.starts_with("not enough room for the disk measurement in " + under +
                                      "/.quintora-disk-"))
        << run.error;
    EXPECT_FALSE(fs::exists(modules / ".starts-disk-x"));
    EXPECT_TRUE(fs::is_empty(under));

    s.diskConfinement = pretending(ENOSYS, 0, {kPlenty, 1000});
    const result::Document roomy = runMeasurements(s, testkit::buildKeys());
    EXPECT_TRUE(roomy.measurements.at(0).runs.at(0).verified)
        << roomy.measurements[0].runs[0].error;
}

}  // namespace
}  // namespace quintora::runner
