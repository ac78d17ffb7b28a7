// The disk under a directory: its file system and the block device behind it.
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <sstream>
#include <vector>

#include "machine/parts.h"

namespace quintora::machine {
namespace {

// mountinfo escapes blanks, tabs, newlines and backslashes as \ooo.
std::string unescaped(const std::string& field) {
    std::string out;
    for (std::size_t i = 0; i < field.size(); ++i) {
        // An escape needs three characters after the backslash; a shorter tail is copied as it
        // stands.
        if (field[i] == '\\' && i + 3 < field.size()) {
            const std::string digits = field.substr(i + 1, 3);
            if (digits.find_first_not_of("01234567") == std::string::npos) {
                // "\040" is octal for 32, a blank. The 3 added here and the loop's own step pass
                // over all four characters.
                out += static_cast<char>(std::stoi(digits, nullptr, 8));
                i += 3;
                continue;
            }
        }
        out += field[i];
    }
    return out;
}

struct Mount {
    std::string point, type, source;
};

// The mount holding the path: the longest mount point that is a prefix of it.
std::optional<Mount> mountOf(const fs::path& root, const fs::path& path) {
    std::istringstream lines(fileText(root / "proc/self/mountinfo"));
    std::optional<Mount> best;
    const std::string target = path.string();
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        // Fields 0 to 5 are fixed, the mount point being field 4. A varying number of optional
        // fields follows, up to a lone "-"; the type and the source come after it.
        std::size_t dash = 6;
        while (dash < f.size() && f[dash] != "-") ++dash;
        // Without a "-" the search stops at f.size(), so this test also drops such a line.
        if (f.size() < 5 || dash + 2 >= f.size()) continue;
        Mount m{unescaped(f[4]), f[dash + 1], unescaped(f[dash + 2])};
        // The added slash keeps /data from claiming /database. The root needs its own case,
        // because "//" would match no path.
        const bool inside =
            target == m.point || m.point == "/" || target.starts_with(m.point + "/");
        // On equal length the later line wins, since a mount placed over another hides it.
        if (inside && (!best || m.point.size() >= best->point.size())) best = m;
    }
    return best;
}

// A partition's disk is its parent in sysfs; a mapped device's the first it maps.
fs::path wholeDisk(fs::path device) {
    // For a mapped device over sda2, the first round moves to sda2 and the second steps up to sda,
    // whose "device" entry ends the search. The bound stops deeper stacks after four rounds.
    for (int depth = 0; depth < 4; ++depth) {
        if (fs::exists(device / "partition")) device = device.parent_path();
        if (fs::exists(device / "device")) return device;
        std::error_code ec;
        fs::directory_iterator slaves(device / "slaves", ec);
        if (ec || slaves == fs::directory_iterator()) return device;
        // The entries in slaves are links. Resolving them gives the real sysfs directory, without
        // which parent_path in the next round would not lead to the disk.
        device = fs::canonical(slaves->path(), ec);
        if (ec) return {};
    }
    return device;
}

nlohmann::json textOrNull(const std::string& text) {
    return text.empty() ? nullptr : nlohmann::json(text);
}

}  // namespace

// Starts with null in the fields still to be found and returns early when a step fails, so the
// result has the same keys in each case.
nlohmann::json diskPart(const fs::path& root, const fs::path& directory) {
    std::error_code ec;
    const fs::path path = fs::canonical(directory, ec);
    nlohmann::json disk = {{"path", ec ? directory.string() : path.string()},
                           {"filesystem", nullptr},
                           {"device", nullptr},
                           {"model", nullptr},
                           {"driver", nullptr},
                           {"rotational", nullptr}};
    if (ec) return disk;
    if (std::optional<Mount> m = mountOf(root, path)) disk["filesystem"] = m->type;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return disk;
    // The device number, such as "8:2", is the name of the device's link in sys/dev/block.
    const std::string id =
        std::to_string(major(st.st_dev)) + ":" + std::to_string(minor(st.st_dev));
    fs::path device = fs::canonical(root / "sys/dev/block" / id, ec);
    if (ec) return disk;  // not a block device: tmpfs, overlay, a network file system
    disk["device"] = device.filename().string();
    nlohmann::json rotational = numberIn(device / "queue/rotational");
    const fs::path whole = wholeDisk(device);
    // A partition has no queue directory of its own, so its disk's value is used.
    if (rotational.is_null() && !whole.empty()) rotational = numberIn(whole / "queue/rotational");
    if (!rotational.is_null()) disk["rotational"] = rotational.get<long long>() != 0;
    if (whole.empty()) return disk;
    disk["model"] = textOrNull(firstLineOf(whole / "device/model"));
    fs::path driver = fs::read_symlink(whole / "device/driver", ec);
    if (!ec) disk["driver"] = driver.filename().string();
    return disk;
}

}  // namespace quintora::machine
