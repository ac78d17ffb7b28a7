/*
 * Builds the machine block of a result by merging the members of each part into one JSON object,
 * then adding what the process itself can tell: host name, kernel, thread counts and build. The
 * text helpers here are shared with the parts, which read small system files through them and
 * treat an unreadable file as empty text. A later merge or assignment replaces an earlier member
 * of the same name, so the order in the probe matters.
 */
#include "machine/probe.h"

#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "machine/build_info.h"
#include "machine/parts.h"
#include "platform/linux.h"
#include "result/catalogue.h"
#include "seal/crypto.h"

namespace quintora::machine {
namespace {

// Key files are small; a larger file is not fingerprinted whole.
constexpr std::size_t kLargestKeyFile = 64 * 1024;

// One byte less than the buffer is offered, so the zeroed last byte ends the name even if the
// system cuts it short without a terminator.
std::string hostName() {
    char name[256] = {};
    if (::gethostname(name, sizeof name - 1) != 0) return {};
    return name;
}

void merge(nlohmann::json& into, const nlohmann::json& part) {
    for (const auto& [key, value] : part.items()) into[key] = value;
}

}  // namespace

std::string fileText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string text;
    char buffer[4096];
    // Bounded: these are small system files; none is worth more than a megabyte.
    while (in && text.size() < (1 << 20)) {
        in.read(buffer, sizeof buffer);
        // The last read usually comes up short and sets the fail bit, yet its bytes count;
        // appending gcount() keeps them.
        text.append(buffer, static_cast<std::size_t>(in.gcount()));
    }
    return text;
}

std::string trimmed(std::string text) {
    const char* blanks = " \t\r\n";
    // For text that is all blanks the search gives npos and everything is erased; the next search
    // then also gives npos, and npos + 1 wraps to 0, which is harmless on an empty string.
    text.erase(0, text.find_first_not_of(blanks));
    text.erase(text.find_last_not_of(blanks) + 1);
    return text;
}

std::string firstLineOf(const fs::path& path) {
    std::string text = fileText(path);
    return trimmed(text.substr(0, text.find('\n')));
}

nlohmann::json numberIn(const fs::path& path) {
    const std::string text = firstLineOf(path);
    std::size_t used = 0;
    try {
        long long value = std::stoll(text, &used);
        // The whole line must be the number: "800000" passes, while "0-6" stops after one
        // character and gives null. Empty text makes stoll throw, with the same outcome.
        if (used == text.size()) return value;
    } catch (const std::exception&) {
    }
    return nullptr;
}

nlohmann::json fileFingerprint(const fs::path& file) {
    std::error_code ec;
    // The size limit lies below the cap in fileText, so a hash never covers just the start of a
    // file.
    if (!fs::is_regular_file(file, ec) || fs::file_size(file, ec) > kLargestKeyFile || ec) {
        return nullptr;
    }
    return lowerHex(seal::sha256(fileText(file)));
}

std::string lowerHex(std::string_view bytes) {
    std::string hex = seal::hexText(bytes);
    // The lambda takes unsigned char because tolower is undefined for negative values.
    std::transform(hex.begin(), hex.end(), hex.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return hex;
}

unsigned processorsAvailable() {
    if (unsigned allowed = platform::processorsAllowed()) return allowed;
    // sysconf gives -1 on failure, which max turns into 1.
    return static_cast<unsigned>(std::max(1L, ::sysconf(_SC_NPROCESSORS_ONLN)));
}

nlohmann::json probe(const ProbeSettings& settings) {
    const fs::path root = "/";
    utsname system{};
    ::uname(&system);
    nlohmann::json machine = {{"hostname", hostName()}};
    merge(machine, machineIdPart(settings.machineIdFile));
    merge(machine, processorPart(root));
    machine["threads_available"] = processorsAvailable();
    machine["threads_used"] = settings.threadsUsed;
    merge(machine, systemPart(root));
    machine["kernel"] = std::string(system.sysname) + " " + system.release;
    machine["architecture"] = system.machine;
    merge(machine, virtualizationPart(root));
    // A default-constructed json is null, so the member is present even when no disk was measured.
    machine["disk"] = settings.diskPath ? diskPart(root, *settings.diskPath) : nlohmann::json();
    machine["opencl_platforms"] = openclPart();
    machine["modules"] = {{"version", result::toolVersion()}, {"compiler", compilerName()}};
    machine["key_file_sha256"] =
        settings.keyFile ? fileFingerprint(*settings.keyFile) : nlohmann::json();
    return machine;
}

}  // namespace quintora::machine
