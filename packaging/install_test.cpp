// The installed tree and the Debian package, as a user gets them.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>

#include "seal/line_format.h"
#include "testing/scratch.h"
#include "testing/support.h"

namespace quintora::testkit {
namespace {

namespace fs = std::filesystem;
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;

// Every file below root, as paths relative to it, sorted.
std::vector<std::string> filesUnder(const fs::path& root) {
    std::vector<std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(root)) {
        if (!e.is_directory()) files.push_back(fs::relative(e.path(), root).string());
    }
    // Directory iteration has no fixed order, so the comparison with a literal list needs the
    // sort.
    std::sort(files.begin(), files.end());
    return files;
}

// The checksum here has to be the one the sealing module was started with, since the line is
// verified against it.
ProcessResult verifyWithInstalled(const fs::path& prefix, const std::string& line) {
    return runProcess({prefix / "bin/quintora", "verify", "--module", "gpu", "--checksum",
                       "installed-checksum", line});
}

TEST(Install, ProgramsAndKeyFileLandWhereTheInstalledQuintoraLooks) {
    ScratchDir dir("install");
    const fs::path prefix = dir / "prefix";
    ProcessResult install =
        runProcess({QUINTORA_CMAKE, "--install", QUINTORA_BUILD_DIR, "--prefix", prefix});
    ASSERT_EQ(install.exitStatus, 0) << install.out << install.err;
    std::vector<std::string> programs, shared;
    // Files under share/ are set apart because only the rest is compared as an exact list; there,
    // just the named files have to be present.
    for (const std::string& f : filesUnder(prefix))
        (f.starts_with("share/") ? shared : programs).push_back(f);
    // The list is exact and in sorted order: a program, unit or configuration file newly installed
    // outside share/ fails this until it is added in its place.
    EXPECT_EQ(
        programs,
        (std::vector<std::string>{
            "bin/quintora", "etc/quintora/keys.txt", "lib/systemd/system/quintora-run.service",
            "lib/systemd/system/quintora-run.timer", "lib/systemd/system/quintora-serve.service",
            "libexec/quintora/quintora-cpu", "libexec/quintora/quintora-disk",
            "libexec/quintora/quintora-gpu", "libexec/quintora/quintora-mem"}));
    // Man pages and completions where man, bash-completion and zsh look.
    for (const char* file :
         {"share/man/man1/quintora.1", "share/man/man1/quintora-run.1",
          "share/man/man1/quintora-delete.1", "share/bash-completion/completions/quintora",
          "share/zsh/vendor-completions/_quintora"}) {
        EXPECT_NE(std::find(shared.begin(), shared.end(), file), shared.end()) << file;
    }
    // The links in the prefix are resolved because this path is searched for in quintora's error
    // message below.
    const fs::path keyFile = fs::canonical(prefix) / "etc/quintora/keys.txt";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    // The mask drops the file type and keeps the set-id and sticky bits along with the
    // permissions, so an extra bit fails too.
    EXPECT_EQ(st.st_mode & 07777, 0640u);

    // An installed module (no OpenCL platform: it seals 0 at once), checked by
    // the installed quintora with the installed key file.
    ProcessOptions noGpu;
    // The OpenCL loader takes its driver list from this folder instead of the system's, so a GPU
    // in the host does not change the expected 0.
    noGpu.extraEnv = {"OCL_ICD_VENDORS=" + dir.subdir("no-vendors")};
    ProcessResult gpu =
        runProcess({prefix / "libexec/quintora/quintora-gpu", "installed-checksum"}, noGpu);
    ASSERT_EQ(gpu.exitStatus, 0) << gpu.err;
    // The last occurrence of the prefix starts the sealed line, which cuts off whatever was
    // printed before it. The check for npos comes first because substr would throw on it.
    const std::size_t start = gpu.out.rfind(seal::kLinePrefix);
    ASSERT_NE(start, std::string::npos) << gpu.out;
    const std::string line = gpu.out.substr(start);
    ProcessResult verified = verifyWithInstalled(prefix, line);
    EXPECT_EQ(verified.exitStatus, 0) << verified.err;
    EXPECT_EQ(verified.out, "0\n");

    // That key file and no other: without it, quintora names the one it wants.
    fs::remove(keyFile);
    ProcessResult missing = verifyWithInstalled(prefix, line);
    EXPECT_EQ(missing.exitStatus, 2);
    EXPECT_NE(missing.err.find(keyFile.string()), std::string::npos) << missing.err;
}

// The package names of a "Depends:" field, without versions or alternatives.
std::set<std::string> dependsOf(const std::string& info) {
    std::set<std::string> names;
    // The leading space keeps "Pre-Depends: " from matching, as its "Depends" follows a hyphen.
    // The searched text is 10 characters long, hence the 10 in the next cut, which runs to the end
    // of the line.
    const std::size_t start = info.find(" Depends: ");
    if (start == std::string::npos) return names;
    std::istringstream field(info.substr(start + 10, info.find('\n', start) - start - 10));
    std::string item;
    while (std::getline(field, item, ',')) {
        // Reading one word skips the blank after the comma and stops before a version or an
        // alternative: "a (>= 1), b | c" gives a and b.
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.insert(name);
    }
    return names;
}

// The package cpack's generator builds into dir, ending in suffix; its path,
// or "" (the test has failed).
std::string packageIn(const ScratchDir& dir, const std::string& generator = "DEB",
                      const std::string& suffix = ".deb") {
    ProcessResult cpack = runProcess({QUINTORA_CPACK, "-G", generator, "--config",
                                      QUINTORA_BUILD_DIR "/CPackConfig.cmake", "-B", dir.path()});
    EXPECT_EQ(cpack.exitStatus, 0) << cpack.out << cpack.err;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().string().ends_with(suffix)) return e.path();
    }
    ADD_FAILURE() << "no package in " << cpack.out;
    return {};
}

// What is handed to a fleet holds no key file (the operator or the playbook
// places it: in a package it would be the keys in plain text), and its units
// name where it installs, never the folder cpack staged it in.
TEST(Package, PackagesForAFleetHoldNoKeyFileAndTheirUnitsNameTheInstalledTree) {
    struct Case {
        const char* generator;
        const char* suffix;
        std::vector<std::string> unpack;  // the package's path and the folder are appended
    };
    const Case cases[] = {
        {"DEB", ".deb", {"/usr/bin/dpkg-deb", "-x"}},
        {"TGZ",
         ".tar.gz",
         {"/bin/sh", "-c", "exec tar -xzf \"$0\" --strip-components=1 -C \"$1\""}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.generator);
        ScratchDir dir("package-contents");
        const std::string package = packageIn(dir, c.generator, c.suffix);
        ASSERT_FALSE(package.empty());
        std::vector<std::string> unpack = c.unpack;
        unpack.insert(unpack.end(), {package, dir.subdir("tree")});
        ProcessResult unpacked = runProcess(unpack);
        ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.err;
        const fs::path tree = dir / "tree";
        EXPECT_TRUE(fs::is_directory(tree / "opt/quintora/etc/quintora"));
        for (const std::string& f : filesUnder(tree)) EXPECT_FALSE(f.ends_with("keys.txt")) << f;
        const std::string run =
            contentOf(tree / "opt/quintora/lib/systemd/system/quintora-run.service");
        EXPECT_NE(run.find("ExecStart=/opt/quintora/bin/quintora run "), std::string::npos) << run;
        EXPECT_NE(run.find(" --keys /opt/quintora/etc/quintora/keys.txt "), std::string::npos)
            << run;
    }
}

TEST(Package, DebianPackageDependsOnTheRuntimePackagesItLinks) {
    ScratchDir dir("package");
    const std::string deb = packageIn(dir);
    ASSERT_FALSE(deb.empty());

    ProcessResult info = runProcess({"/usr/bin/dpkg-deb", "--info", deb});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    const std::set<std::string> depends = dependsOf(info.out);
    for (const char* runtime :
         {"libc6", "libstdc++6", "libcrypto++8", "libargon2-1", "ocl-icd-libopencl1"}) {
        EXPECT_TRUE(depends.contains(runtime)) << runtime << " missing in\n" << info.out;
    }
    const std::string installing = contentOf(QUINTORA_INSTALLING);
    for (const auto& name : depends) {
        EXPECT_FALSE(name.ends_with("-dev")) << name;
        EXPECT_NE(installing.find("`" + name + "`"), std::string::npos)
            << "docs/installing.md does not name the runtime package " << name;
    }

    ProcessResult contents = runProcess({"/usr/bin/dpkg-deb", "--contents", deb});
    EXPECT_NE(contents.out.find("./opt/quintora/libexec/quintora/quintora-cpu\n"),
              std::string::npos)
        << contents.out;
    // The systemd units where systemd looks for a package's.
    EXPECT_NE(contents.out.find("./lib/systemd/system/quintora-run.timer\n"), std::string::npos)
        << contents.out;
}

// A root of its own in the test's folder: dpkg's database and the user and
// group files, nothing else. dpkg installs into it without a chroot and
// runs the maintainer scripts with DPKG_ROOT pointing at it.
void makeRoot(const fs::path& root) {
    for (const char* dir :
         {"var/lib/dpkg/info", "var/lib/dpkg/updates", "var/lib/dpkg/triggers", "etc"}) {
        fs::create_directories(root / dir);
    }
    // An empty status file is a database without packages, so the installation into this root has
    // to use --force-depends.
    writeFile(root / "var/lib/dpkg/status", "");
    // The quintora group is left out on purpose of these entries: finding it after the
    // installation shows that the package created it.
    writeFile(root / "etc/group", "root:x:0:\nnogroup:x:65534:\n");
    writeFile(root / "etc/gshadow", "root:*::\nnogroup:*::\n");
    writeFile(root / "etc/passwd",
              "root:x:0:0:root:/root:/bin/sh\nnobody:x:65534:65534:nobody:/nonexistent:/bin/sh\n");
}

std::string groupId(const fs::path& root, const std::string& name) {
    std::istringstream lines(contentOf(root / "etc/group"));
    for (std::string line; std::getline(lines, line);) {
        // The colon makes the whole name match, so a group whose name merely begins with this one
        // is passed over.
        if (!line.starts_with(name + ":")) continue;
        std::istringstream fields(line);
        std::string field;
        // Each turn overwrites the field, so the third leaves the gid: "name:x:101:" gives "101".
        // An absent group gives an empty string.
        for (int i = 0; i < 3; ++i) std::getline(fields, field, ':');  // name:password:gid
        return field;
    }
    return {};
}

// dpkg on a root of its own in dir, as the system runs it.
ProcessResult dpkgIn(const ScratchDir& dir, const fs::path& root, std::vector<std::string> args) {
    args.insert(args.begin(),
                {"/usr/bin/dpkg", "--root=" + root.string(), "--force-script-chrootless",
                 "--force-depends", "--log=" + (dir / "dpkg.log")});
    return runProcess(args);
}

const char* const kInstalledKeys = "opt/quintora/etc/quintora/keys.txt";

// The package installed, then the key file placed by the operator (as root
// copies it: mode 0600), then the package again, as an upgrade finds it.
fs::path installWithPlacedKeys(const ScratchDir& dir, const std::string& deb) {
    const fs::path root = dir / "root";
    makeRoot(root);
    ProcessResult installed = dpkgIn(dir, root, {"-i", deb});
    EXPECT_EQ(installed.exitStatus, 0) << installed.out << installed.err;
    // None shipped: the postinst says where it goes.
    EXPECT_FALSE(fs::exists(root / kInstalledKeys));
    EXPECT_NE(installed.err.find("place the results service's as /" + std::string(kInstalledKeys)),
              std::string::npos)
        << installed.err;
    fs::copy_file(QUINTORA_TEST_KEYS, root / kInstalledKeys);
    fs::permissions(root / kInstalledKeys, fs::perms::owner_read | fs::perms::owner_write);
    ProcessResult upgraded = dpkgIn(dir, root, {"-i", deb});
    EXPECT_EQ(upgraded.exitStatus, 0) << upgraded.out << upgraded.err;
    return root;
}

// Installed as the system installs it, quintora runs and verifies for an
// ordinary user in the quintora group, and for no one else.
TEST(Package, InstalledItWorksForAMemberOfTheQuintoraGroup) {
    ScratchDir dir("package-root");
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_exec |
                                    fs::perms::others_exec | fs::perms::group_read |
                                    fs::perms::others_read);
    const std::string deb = packageIn(dir);
    ASSERT_FALSE(deb.empty());
    const fs::path root = installWithPlacedKeys(dir, deb);
    ASSERT_FALSE(::testing::Test::HasFailure());

    EXPECT_EQ(fs::read_symlink(root / "usr/bin/quintora"), "../../opt/quintora/bin/quintora");
    for (const char* file :
         {"usr/share/doc/quintora/copyright", "usr/share/doc/quintora/changelog.Debian.gz",
          "usr/share/doc/quintora/README.md", "usr/share/doc/quintora/docs/commands.md",
          "usr/share/doc/quintora/docs/installing.md", "usr/share/doc/quintora/deploy/README.md",
          "usr/share/man/man1/quintora-run.1", "usr/share/bash-completion/completions/quintora"}) {
        EXPECT_TRUE(fs::exists(root / file)) << file;
    }
    const std::string gid = groupId(root, "quintora");
    ASSERT_FALSE(gid.empty()) << contentOf(root / "etc/group");
    // The upgrade kept the placed key file and gave it to the group.
    EXPECT_EQ(contentOf(root / kInstalledKeys), contentOf(QUINTORA_TEST_KEYS));
    struct stat keys {};
    ASSERT_EQ(::stat((root / kInstalledKeys).c_str(), &keys), 0);
    EXPECT_EQ(keys.st_mode & 07777, 0640u);
    EXPECT_EQ(std::to_string(keys.st_gid), gid);

    // nobody, once in the group and once not, with a data folder of its own.
    const fs::path home = dir / "nobody";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    ProcessOptions asNobody;
    asNobody.extraEnv = {"XDG_DATA_HOME=" + (home / "data").string(), "HOME=" + home.string(),
                         "OCL_ICD_VENDORS=" + dir.subdir("no-vendors")};
    auto quintoraAs = [&](const std::string& group, std::vector<std::string> args) {
        args.insert(args.begin(), {"/usr/bin/setpriv", "--reuid=65534", "--regid=" + group,
                                   "--clear-groups", (root / "usr/bin/quintora").string()});
        return runProcess(args, asNobody);
    };
    const std::string json = (home / "result.json").string();
    // No settle wait: on a shared machine a busy run would be re-taken.
    ProcessResult run =
        quintoraAs(gid, {"run", "--only", "mem", "--runs", "1", "--settle", "0", "--json", json});
    ASSERT_EQ(run.exitStatus, 0) << run.out << run.err;
    EXPECT_NE(run.out.find("saved as result 1\n"), std::string::npos) << run.out;
    ProcessResult verified = quintoraAs(gid, {"verify", "--json", json});
    EXPECT_EQ(verified.exitStatus, 0) << verified.out << verified.err;
    EXPECT_TRUE(verified.out.starts_with("verified: 1 of 1 runs")) << verified.out;

    ProcessResult outsider = quintoraAs("65534", {"verify", "--json", json});
    EXPECT_EQ(outsider.exitStatus, 2);
    EXPECT_NE(outsider.err.find("Permission denied (only the quintora group may read it: sudo "
                                "adduser $USER quintora, then log in again)"),
              std::string::npos)
        << outsider.err;
}

// A purge leaves nothing of the package, the placed key file included; the
// group stays, as system groups do.
TEST(Package, PurgedItLeavesNothingBehind) {
    ScratchDir dir("package-purge");
    const std::string deb = packageIn(dir);
    ASSERT_FALSE(deb.empty());
    const fs::path root = installWithPlacedKeys(dir, deb);
    ASSERT_FALSE(::testing::Test::HasFailure());
    ProcessResult purged = dpkgIn(dir, root, {"--purge", "quintora"});
    EXPECT_EQ(purged.exitStatus, 0) << purged.out << purged.err;
    EXPECT_FALSE(fs::exists(root / "opt/quintora")) << purged.out << purged.err;
    EXPECT_FALSE(fs::exists(root / "usr/bin/quintora"));
    EXPECT_FALSE(fs::exists(root / "lib/systemd/system/quintora-run.service"));
    EXPECT_FALSE(groupId(root, "quintora").empty());
}

}  // namespace
}  // namespace quintora::testkit
