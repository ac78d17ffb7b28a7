/*
 * Checks the parts of the probe against small trees of made-up system files, and then the whole
 * probe on the running machine. Each part takes the root it reads under, so a test writes just the
 * files it needs with put() and passes the scratch directory as that root. probe() itself reads
 * the real "/", so its test can pin only what it supplies, such as the key file, and the types of
 * the rest.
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

// The parent directories are made first, so a test can name a deep path such as
// proc/self/mountinfo directly.
void put(const ScratchDir& root, const std::string& name, const std::string& content) {
    fs::create_directories(fs::path(root / name).parent_path());
    writeFile(root / name, content);
}

// Two sockets of two cores with two threads each, one processor offline.
TEST(ProcessorPart, ModelTopologyAndFrequencyFromTheSystemFiles) {
    ScratchDir root("machine-cpu");
    put(root, "proc/cpuinfo", "processor\t: 0\nmodel name\t: Test CPU 9000\nflags\t: fpu sse2\n");
    put(root, "sys/devices/system/cpu/online", "0-6\n");
    // Processors 0 to 3 fall on package 0 and 4 to 6 on package 1, with core numbers 0, 0, 1, 1
    // and 0, 0, 1. The numbers repeat in each package, so the 4 cores expected below come out only
    // when package and core are counted as a pair.
    for (int id = 0; id < 7; ++id) {
        const std::string t = "sys/devices/system/cpu/cpu" + std::to_string(id) + "/topology/";
        put(root, t + "physical_package_id", std::to_string(id / 4) + "\n");
        put(root, t + "core_id", std::to_string(id % 4 / 2) + "\n");
    }
    put(root, "sys/devices/system/cpu/cpu0/cpufreq/scaling_governor", "powersave\n");
    // These files hold kHz, so 800000 must come out as 800 MHz.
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
    // The model is the exception: an unknown one is an empty string, while the keys below are
    // null.
    EXPECT_EQ(none["cpu_model"], "");
    for (const char* key :
         {"cpu_sockets", "cpu_cores", "cpu_threads", "cpu_governor", "cpu_max_mhz"}) {
        EXPECT_TRUE(none[key].is_null()) << key;
    }
    const nlohmann::json system = systemPart(empty.path());
    EXPECT_TRUE(system["memory_bytes"].is_null());
    EXPECT_TRUE(system["os"].is_null());
    const nlohmann::json virt = virtualizationPart(empty.path());
    EXPECT_TRUE(virt["hypervisor"].is_null());
    EXPECT_TRUE(virt["container"].is_null());
}

TEST(SystemPart, MemoryOsAndVirtualisation) {
    ScratchDir root("machine-system");
    put(root, "proc/meminfo", "MemTotal:       16318412 kB\nMemFree: 1 kB\n");
    // NAME stands first, so the expected text shows that PRETTY_NAME is the one picked and that
    // its quotes are dropped.
    put(root, "etc/os-release", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    // The product name does not contain "QEMU", so the answer expected below has to come from the
    // vendor.
    put(root, "sys/class/dmi/id/product_name", "Standard PC (Q35 + ICH9, 2009)\n");
    put(root, "sys/class/dmi/id/sys_vendor", "QEMU\n");
    // The file is empty: its presence alone marks the container.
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
    // \040 is how mountinfo writes a blank, in octal. The path is made canonical, as the expected
    // path below is, in case the scratch directory is reached through a link.
    const std::string mount = fs::canonical(root.path()).string() + "/data\\040dir";
    // All three mount points are a textual start of the directory's path, but ".../data dir/su" is
    // no parent of ".../data dir/sub", so xfs must win over the longer tmpfs entry. The xfs line
    // also carries the optional field shared:1, which moves the type one field along; it has to be
    // found after the dash.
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
    // A directory that does not exist gives null, although the root mount would cover its path.
    EXPECT_TRUE(diskPart(root.path(), root / "missing")["filesystem"].is_null());
}

TEST(Probe, FingerprintsTheKeyFileAndHoldsTheKeysReadersNeed) {
    ScratchDir dir("machine-probe");
    writeFile(dir / "keys", "abc");
    const nlohmann::json m = probe({3, std::nullopt, fs::path(dir / "keys")});
    // The digest of the three bytes "abc" with no line end, so a file read with anything added or
    // trimmed would not match.
    EXPECT_EQ(m["key_file_sha256"],
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_TRUE(m["hostname"].is_string());
    EXPECT_TRUE(m["cpu_model"].is_string());
    EXPECT_EQ(m["threads_used"], 3);
    EXPECT_TRUE(m["disk"].is_null());
    // Compared with the function, not a number, since the count depends on where the test runs.
    EXPECT_EQ(m["threads_available"], processorsAvailable());
    EXPECT_TRUE(probe({1, std::nullopt, fs::path(dir / "none")})["key_file_sha256"].is_null());
}

}  // namespace
}  // namespace quintora::machine
