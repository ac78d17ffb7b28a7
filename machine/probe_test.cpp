/*
 * Checks the parts against small fake system trees built in scratch directories, so the expected
 * values do not depend on the machine running the tests. The last test calls the full probe on the
 * running system and therefore pins down just what it controls: the settings, the key file's hash
 * and the machine id file. Absent information is tested as carefully as present, since null, an
 * empty string and a missing member mean different things to a reader.
 */
#include "machine/probe.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "machine/parts.h"
#include "testing/scratch.h"

namespace quintora::machine {
namespace {

using testkit::ScratchDir;
using testkit::writeFile;

// Creates the parent directories first, so a test can name a deep path such as a sysfs file in one
// call.
void put(const ScratchDir& root, const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(root / name).parent_path());
    writeFile(root / name, content);
}

// Two sockets of two cores with two threads each, one processor offline.
TEST(ProcessorPart, ModelTopologyAndFrequencyFromTheSystemFiles) {
    ScratchDir root("machine-cpu");
    put(root, "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t: fpu sse2\n");
    put(root, "sys/devices/system/cpu/online", "0-6\n");
    // Processors 0 to 3 get package 0 and 4 to 6 get package 1; the core ids run 0, 0, 1, 1, 0, 0,
    // 1. Core ids repeat between sockets, so the 4 cores expected below come from distinct pairs
    // of package and core; core ids alone would give 2.
    for (int id = 0; id < 7; ++id) {
        const std::string t = "sys/devices/system/cpu/cpu" + std::to_string(id) + "/topology/";
        put(root, t + "physical_package_id", std::to_string(id / 4) + "\n");
        put(root, t + "core_id", std::to_string(id % 4 / 2) + "\n");
    }
    put(root, "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "powersave\n");
    // The kernel gives these in kHz, hence 800 and 4200 MHz below.
    put(root, "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_min_freq", "800000\n");
    put(root, "sys/devices/system/cpu/cpu0/cpufreq/cpuinfo_max_freq", "4200000\n");
    const nlohmann::json cpu = processorPart(root.path());
    EXPECT_EQ(cpu["cpu_model"], "Test CPU 9000");
    EXPECT_EQ(cpu["cpu_sockets"], 2);
    EXPECT_EQ(cpu["cpu_cores"], 4);
    EXPECT_EQ(cpu["cpu_threads"], 7);
    EXPECT_EQ(cpu["cpu_governor"], "powersave");
    EXPECT_EQ(cpu["cpu_min_mhz"], 800);
    EXPECT_EQ(cpu["cpu_max_mhz"], 4200);

    // Where the system tells nothing, nothing is made up.
    ScratchDir empty("machine-empty");
    const nlohmann::json none = processorPart(empty.path());
    // The model is an empty string where the other members are null, so it can be read as a string
    // in either case.
    EXPECT_EQ(none["cpu_model"], "");
    for (const char* key :
         {"cpu_sockets", "cpu_cores", "cpu_threads", "cpu_governor", "cpu_max_mhz"}) {
        EXPECT_TRUE(none[key].is_null()) << key;
    }
    const nlohmann::json system = systemPart(empty.path());
    EXPECT_TRUE(system["memory_bytes"].is_null());
    EXPECT_TRUE(system["os"].is_null());
    const nlohmann::json virt = virtualizationPart(empty.path());
    // Holds even when the tests run in a virtual machine: the empty tree has no processor flags,
    // so the real processor is not asked.
    EXPECT_TRUE(virt["hypervisor"].is_null());
    EXPECT_TRUE(virt["container"].is_null());
}

TEST(SystemPart, MemoryOsAndVirtualisation) {
    ScratchDir root("machine-system");
    put(root, "proc/meminfo", "MemTotal:       16318412 kB\nMemFree: 1 kB\n");
    put(root, "etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // This product name matches no known hypervisor; the vendor in the next file does, which shows
    // that both are searched.
    put(root, "sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    put(root, "sys/class/dmi/id/sys_vendor", "QEMU\n");
    // Empty on purpose: the file's existence is the sign, not its content.
    put(root, ".dockerenv", "");
    const nlohmann::json system = systemPart(root.path());
    EXPECT_EQ(system["memory_bytes"], 16318412ull * 1024);
    EXPECT_EQ(system["os"], "Debian GNU/Linux 12 (bookworm)");
    const nlohmann::json virt = virtualizationPart(root.path());
    EXPECT_EQ(virt["hypervisor"], "QEMU");
    EXPECT_EQ(virt["container"], "docker");
}

// The mount that holds the directory is the longest mount point above it (a
// longer name that only starts the same is not above it), and a mount point
// with a blank in it is unescaped.
TEST(DiskPart, FileSystemOfTheMountThatHoldsTheDirectory) {
    ScratchDir root("machine-disk");
    const std::string dir = root.subdir("data dir/sub");
    // The canonical path is used because a scratch directory may lie behind a symbolic link. The
    // kernel writes a blank in a mount point as the octal escape \040.
    const std::string mount = fs::canonical(root.path()).string() + "/data\\040dir";
    // All three mount points are textual prefixes of the directory. The root is the shortest, and
    // the one ending in "/su" is the longest but no parent of "sub", so xfs must win over both
    // ext4 and tmpfs.
    put(root, "proc/self/mountinfo",
        "22 1 0:21 / / rw - ext4 /dev/sda1 rw\n"
        "23 22 0:22 / " +
            mount +
            " rw shared:1 - xfs /dev/sdb rw\n"
            "24 22 0:23 / " +
            mount + "/su rw - tmpfs tmpfs rw\n");
    const nlohmann::json disk = diskPart(root.path(), dir);
    EXPECT_EQ(disk["path"], fs::canonical(dir).string());
    EXPECT_EQ(disk["filesystem"], "xfs");
    // A directory that does not exist has no file system to name, even though the root mount would
    // match its path.
    EXPECT_TRUE(diskPart(root.path(), root / "missing")["filesystem"].is_null());
}

// The same installation gives the same id at every run and with every
// version (a changed one would split a host's history in two); another
// installation or another salt gives another; the system's own id is never
// shown; a machine without one has no member at all.
TEST(MachineIdPart, AKeyedHashOfTheSystemsIdOrNone) {
    ScratchDir dir("machine-id");
    const std::string id = "0123456789abcdef0123456789abcdef";
    put(dir, "one", id + "\n");
    put(dir, "other", "fedcba9876543210fedcba9876543210\n");
    put(dir, "empty", "");
    // Each expected value is the whole object, so the last two rows demand that the member is
    // absent, not null. The fixed digests catch a change of salt or of hashing, which comparing
    // two runs could not.
    const struct {
        const char* file;
        std::string_view salt;
        nlohmann::json expected;
    } cases[] = {
        {"one",
         kMachineIdSalt,
         {{"machine_id", "c1d78bcddd46b6b782a4cf83986ed4648fa57d20e0fcd4b2dbceb396c22bc41a"}}},
        {"one",
         "another salt",
         {{"machine_id", "4578c8e4c416901b570bf7546fcd84d6393b78b87a54e2c57aac98e6213f11bd"}}},
        {"other",
         kMachineIdSalt,
         {{"machine_id", "4434094be8c2a6e60f619577a57de01d2f0f62908db1fb0de1c19b1ccbaf647c"}}},
        {"empty", kMachineIdSalt, nlohmann::json::object()},
        {"missing", kMachineIdSalt, nlohmann::json::object()},
    };
    for (const auto& c : cases) {
        for (int run = 0; run < 2; ++run) {
            const nlohmann::json part = machineIdPart(dir / c.file, c.salt);
            EXPECT_EQ(part, c.expected) << c.file << " " << c.salt;
            // Searches the serialised text, so the raw id would be found under any member name.
            EXPECT_EQ(part.dump().find(id), std::string::npos);
        }
    }
}

TEST(Probe, FingerprintsTheKeyFileAndHoldsTheKeysReadersNeed) {
    ScratchDir dir("machine-probe");
    writeFile(dir / "keys", "abc");
    // The machine id file keeps its default here, so this call reads the system's own.
    const nlohmann::json m = probe({3, std::nullopt, fs::path(dir / "keys")});
    // The well-known SHA-256 test value for "abc", which shows that the bytes are hashed without
    // an added line end.
    EXPECT_EQ(m["key_file_sha256"],
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(m["hostname"].is_string());
    EXPECT_TRUE(m["cpu_model"].is_string());
    EXPECT_EQ(m["threads_used"], 3);
    EXPECT_TRUE(m["disk"].is_null());
    EXPECT_EQ(m["threads_available"], processorsAvailable());
    EXPECT_TRUE(probe({1, std::nullopt, fs::path(dir / "none")})["key_file_sha256"].is_null());

    writeFile(dir / "machine-id", "0123456789abcdef0123456789abcdef\n");
    EXPECT_EQ(probe({1, std::nullopt, std::nullopt, dir / "machine-id"})["machine_id"],
              machineIdPart(dir / "machine-id")["machine_id"]);
    // No member at all, in contrast to the null that a missing key file gives above.
    EXPECT_FALSE(probe({1, std::nullopt, std::nullopt, dir / "none"}).contains("machine_id"));
}

}  // namespace
}  // namespace quintora::machine
