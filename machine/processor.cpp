// The processor: model, topology and frequency scaling.
#include <set>
#include <sstream>
#include <utility>

#include "machine/parts.h"

namespace quintora::machine {
namespace {

// The first "model name" of /proc/cpuinfo; other architectures name the
// processor under other keys.
std::string processorModel(const fs::path& root) {
    std::istringstream lines(fileText(root / "proc/cpuinfo"));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const std::string key = trimmed(line.substr(0, colon));
        if (key == "model name" || key == "Processor" || key == "cpu model") {
            return trimmed(line.substr(colon + 1));
        }
    }
    return {};
}

// The processors of a list such as "0-3,8,10-11".
std::vector<int> processorList(const std::string& text) {
    std::vector<int> ids;
    std::istringstream ranges(text);
    for (std::string range; std::getline(ranges, range, ',');) {
        int first = 0, last = 0;
        char dash = 0;
        std::istringstream r(range);
        // A piece that does not begin with a number is skipped; the pieces after it still count.
        if (!(r >> first)) continue;
        // For "8" no dash can be read, so the range ends where it began and gives one processor;
        // for "0-3" it ends at 3.
        last = (r >> dash >> last) && dash == '-' ? last : first;
        // The cap holds over all ranges together, so a damaged list cannot exhaust memory. A
        // reversed range such as "5-3" adds nothing.
        for (int id = first; id <= last && ids.size() < 65536; ++id) ids.push_back(id);
    }
    return ids;
}

nlohmann::json megahertz(const fs::path& kilohertzFile) {
    nlohmann::json khz = numberIn(kilohertzFile);
    // The division drops the remainder: 3,599,999 kHz gives 3,599 MHz. A null reading passes
    // through as null.
    return khz.is_null() ? khz : nlohmann::json(khz.get<long long>() / 1000);
}

}  // namespace

nlohmann::json processorPart(const fs::path& root) {
    const fs::path cpus = root / "sys/devices/system/cpu";
    const std::vector<int> online = processorList(firstLineOf(cpus / "online"));
    std::set<long long> packages;
    std::set<std::pair<long long, long long>> cores;
    bool topology = !online.empty();
    for (int id : online) {
        const fs::path t = cpus / ("cpu" + std::to_string(id)) / "topology";
        nlohmann::json package = numberIn(t / "physical_package_id");
        nlohmann::json core = numberIn(t / "core_id");
        // One missing id voids both counts, since counting the rest would report too few. The
        // thread count needs no topology and stays.
        if (package.is_null() || core.is_null()) {
            topology = false;
            break;
        }
        packages.insert(package.get<long long>());
        // Core ids can repeat in another package, hence the pair. Two packages with cores 0 to 3
        // and two threads a core make 16 processors but 8 pairs.
        cores.insert({package.get<long long>(), core.get<long long>()});
    }
    // Governor and limits come from cpu0 alone; where cores differ, they describe that one.
    const fs::path freq = cpus / "cpu0/cpufreq";
    const std::string governor = firstLineOf(freq / "scaling_governor");
    return {
        {"cpu_model", processorModel(root)},
        {"cpu_sockets", topology ? nlohmann::json(packages.size()) : nullptr},
        {"cpu_cores", topology ? nlohmann::json(cores.size()) : nullptr},
        {"cpu_threads", online.empty() ? nullptr : nlohmann::json(online.size())},
        {"cpu_governor", governor.empty() ? nullptr : nlohmann::json(governor)},
        {"cpu_min_mhz", megahertz(freq / "cpuinfo_min_freq")},
        {"cpu_max_mhz", megahertz(freq / "cpuinfo_max_freq")},
    };
}

}  // namespace quintora::machine
