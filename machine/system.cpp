// Memory, the operating system, the machine's id and virtualisation.
#include <cstring>
#include <sstream>
#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "machine/parts.h"
#include "platform/machine_id.h"
#include "seal/crypto.h"

namespace quintora::machine {
namespace {

// The value of KEY=VALUE in an os-release file, quotes removed.
std::string osRelease(const fs::path& root, const std::string& key) {
    std::istringstream lines(fileText(root / "etc/os-release"));
    for (std::string line; std::getline(lines, line);) {
        // The "=" belongs to the comparison, so a key does not match a longer one that begins with
        // it. The first matching line wins.
        if (!line.starts_with(key + "=")) continue;
        std::string value = trimmed(line.substr(key.size() + 1));
        // Quotes go only as a matching pair; the size test keeps a lone quote from counting as
        // both ends.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front()) {
            value = value.substr(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

nlohmann::json memoryBytes(const fs::path& root) {
    std::istringstream lines(fileText(root / "proc/meminfo"));
    for (std::string line; std::getline(lines, line);) {
        unsigned long long kib = 0;
        // Extraction skips the padding and stops at the unit: "MemTotal:       16318412 kB" gives
        // 16318412, returned as 16,710,053,888 bytes. A line without a number is passed over, and
        // the result is then null.
        if (line.starts_with("MemTotal:") && std::istringstream(line.substr(9)) >> kib) {
            return kib * 1024;
        }
    }
    return nullptr;
}

bool hasProcessorFlag(const fs::path& root, const std::string& flag) {
    std::istringstream lines(fileText(root / "proc/cpuinfo"));
    for (std::string line; std::getline(lines, line);) {
        // x86 kernels repeat this line for each processor; the first one answers for all. Where no
        // line starts so, the flag counts as absent.
        if (!line.starts_with("flags")) continue;
        std::istringstream words(line.substr(line.find(':') + 1));
        for (std::string w; words >> w;) {
            // Compares whole words, so a flag that merely contains the name does not match.
            if (w == flag) return true;
        }
        return false;
    }
    return false;
}

// The hypervisor's own name for itself, from the processor leaf that x86
// hypervisors answer; "" elsewhere.
std::string hypervisorSignature() {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a = 0, b = 0, c = 0, d = 0;
    __cpuid(0x40000000, a, b, c, d);
    // Twelve bytes come from the registers in the order b, c, d; the thirteenth stays zero and
    // ends the string. A shorter signature such as "KVMKVMKVM" is padded with zero bytes, so
    // strcmp still matches it.
    char id[13] = {};
    std::memcpy(id, &b, 4);
    std::memcpy(id + 4, &c, 4);
    std::memcpy(id + 8, &d, 4);
    const struct {
        const char* signature;
        const char* name;
    } known[] = {{"KVMKVMKVM", "KVM"},          {"Microsoft Hv", "Hyper-V"},
                 {"VMwareVMware", "VMware"},    {"XenVMMXenVMM", "Xen"},
                 {"TCGTCGTCGTCG", "QEMU"},      {"bhyve bhyve ", "bhyve"},
                 {" lrpepyh  vr", "Parallels"}, {"ACRNACRNACRN", "ACRN"}};
    for (const auto& k : known) {
        if (std::strcmp(id, k.signature) == 0) return k.name;
    }
#endif
    return {};
}

// The hypervisor by the firmware's vendor and product names, then by the
// kernel's own notes; "unknown" when only the processor says it is a guest.
nlohmann::json hypervisor(const fs::path& root) {
    const std::string product = firstLineOf(root / "sys/class/dmi/id/product_name");
    const std::string vendor = firstLineOf(root / "sys/class/dmi/id/sys_vendor");
    struct Known {
        const char* text;
        const char* name;
    } known[] = {{"KVM", "KVM"},
                 {"QEMU", "QEMU"},
                 {"VMware", "VMware"},
                 {"VirtualBox", "VirtualBox"},
                 {"Xen", "Xen"},
                 {"Amazon EC2", "Amazon EC2"},
                 {"Google Compute Engine", "Google Compute Engine"},
                 {"Virtual Machine", "Hyper-V"},
                 {"Parallels", "Parallels"},
                 {"BHYVE", "bhyve"}};
    // The order of the rows decides, not which file matched: if the product contains "KVM" and the
    // vendor "QEMU", the answer is KVM.
    for (const Known& k : known) {
        if (product.find(k.text) != std::string::npos || vendor.find(k.text) != std::string::npos) {
            return k.name;
        }
    }
    const std::string xen = firstLineOf(root / "sys/hypervisor/type");
    if (!xen.empty()) return xen;
    // Must come before the signature is asked for: without a hypervisor the processor's answer to
    // that leaf means nothing.
    if (!hasProcessorFlag(root, "hypervisor")) return nullptr;
    // The processor instruction describes the real machine whatever the root is, so a scratch tree
    // must not use it and gets "unknown" at this point.
    const std::string signature = root == "/" ? hypervisorSignature() : "";
    return signature.empty() ? "unknown" : signature;
}

nlohmann::json container(const fs::path& root) {
    // The marker files are tried before the control groups, so a tree with .dockerenv reads as
    // docker even if its groups mention kubepods.
    if (fs::exists(root / ".dockerenv")) return "docker";
    if (fs::exists(root / "run/.containerenv")) return "podman";
    const std::string cgroups = fileText(root / "proc/1/cgroup");
    // Tried before the runtimes below, since a pod's group path may also name the runtime that
    // started it.
    if (cgroups.find("kubepods") != std::string::npos) return "kubernetes";
    if (cgroups.find("/lxc") != std::string::npos) return "lxc";
    if (cgroups.find("/docker") != std::string::npos) return "docker";
    return nullptr;
}

}  // namespace

nlohmann::json systemPart(const fs::path& root) {
    const std::string os = osRelease(root, "PRETTY_NAME");
    // An empty name becomes null, so a missing os-release file and one without PRETTY_NAME look
    // the same.
    return {{"memory_bytes", memoryBytes(root)}, {"os", os.empty() ? nullptr : nlohmann::json(os)}};
}

nlohmann::json machineIdPart(const fs::path& file, std::string_view salt) {
    const std::string id = platform::machineId(file);
    // An empty object adds nothing when merged, which leaves the member out; a null value would
    // put it in.
    if (id.empty()) return nlohmann::json::object();
    // The id is the key and the salt the message. Changing either, or their order, changes the id
    // of every installation.
    return {{"machine_id", lowerHex(seal::hmacSha256(id, salt))}};
}

nlohmann::json virtualizationPart(const fs::path& root) {
    return {{"hypervisor", hypervisor(root)}, {"container", container(root)}};
}

}  // namespace quintora::machine
