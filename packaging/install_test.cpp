// The installed tree and the Debian package, as a user gets them.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    std::sort(files.begin(), files.end());
    return files;
}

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
    EXPECT_EQ(
        filesUnder(prefix),
        (std::vector<std::string>{
            "bin/quintora", "etc/quintora/keys.txt", "lib/systemd/system/quintora-run.service",
            "lib/systemd/system/quintora-run.timer", "lib/systemd/system/quintora-serve.service",
            "libexec/quintora/quintora-cpu", "libexec/quintora/quintora-disk",
            "libexec/quintora/quintora-gpu", "libexec/quintora/quintora-mem",
            "share/quintora/systemd/quintora-run.default",
            "share/quintora/systemd/quintora-serve.default"}));
    const fs::path keyFile = fs::canonical(prefix) / "etc/quintora/keys.txt";
    struct stat st {};
    ASSERT_EQ(::stat(keyFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);

    // An installed module (no OpenCL platform: it seals 0 at once), checked by
    // the installed quintora with the installed key file.
    ProcessOptions noGpu;
    noGpu.extraEnv = {"OCL_ICD_VENDORS=" + dir.subdir("no-vendors")};
    ProcessResult gpu =
        runProcess({prefix / "libexec/quintora/quintora-gpu", "installed-checksum"}, noGpu);
    ASSERT_EQ(gpu.exitStatus, 0) << gpu.err;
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
    const std::size_t start = info.find(" Depends: ");
    if (start == std::string::npos) return names;
    std::istringstream field(info.substr(start + 10, info.find('\n', start) - start - 10));
    std::string item;
    while (std::getline(field, item, ',')) {
        std::istringstream words(item);
        std::string name;
        words >> name;
        names.insert(name);
    }
    return names;
}

TEST(Package, DebianPackageDependsOnTheRuntimePackagesItLinks) {
    ScratchDir dir("package");
    ProcessResult cpack = runProcess(
        {QUINTORA_CPACK, "--config", QUINTORA_BUILD_DIR "/CPackConfig.cmake", "-B", dir.path()});
    ASSERT_EQ(cpack.exitStatus, 0) << cpack.out << cpack.err;
    std::string deb;
    for (const auto& e : fs::directory_iterator(dir.path())) {
        if (e.path().extension() == ".deb") deb = e.path();
    }
    ASSERT_FALSE(deb.empty()) << cpack.out;

    ProcessResult info = runProcess({"/usr/bin/dpkg-deb", "--info", deb});
    ASSERT_EQ(info.exitStatus, 0) << info.err;
    const std::set<std::string> depends = dependsOf(info.out);
    for (const char* runtime :
         {"libc6", "libstdc++6", "libcrypto++8", "libargon2-1", "ocl-icd-libopencl1"}) {
        EXPECT_TRUE(depends.contains(runtime)) << runtime << " missing in\n" << info.out;
    }
    for (const auto& name : depends) EXPECT_FALSE(name.ends_with("-dev")) << name;

    ProcessResult contents = runProcess({"/usr/bin/dpkg-deb", "--contents", deb});
    EXPECT_NE(contents.out.find("./opt/quintora/libexec/quintora/quintora-cpu\n"),
              std::string::npos)
        << contents.out;
    const std::size_t keys = contents.out.find("./opt/quintora/etc/quintora/keys.txt\n");
    ASSERT_NE(keys, std::string::npos) << contents.out;
    const std::size_t lineStart = contents.out.rfind('\n', keys) + 1;
    EXPECT_TRUE(contents.out.compare(lineStart, 20, "-rw------- root/root") == 0)
        << contents.out.substr(lineStart, keys - lineStart);
}

}  // namespace
}  // namespace quintora::testkit
