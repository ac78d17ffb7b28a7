#pragma once
// Scratch directories and page-cache probes for the disk module's tests.

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace quintora::disktest::testing {

// A fresh directory under the build's test-tmp (a real disk: O_DIRECT and the
// page cache behave as on the disks the module measures), removed afterwards.
class ScratchDir {
public:
    ScratchDir() {
        std::filesystem::create_directories(QUINTORA_TEST_TMP);
        std::string pattern = std::string(QUINTORA_TEST_TMP) + "/disk-unit.XXXXXX";
        path_ = mkdtemp(pattern.data()) ? pattern : "";
    }
    ~ScratchDir() {
        std::error_code ignored;
        if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

inline std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

inline std::string contentOf(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& name, const std::string& content) {
    std::ofstream(name, std::ios::binary) << content;
}

// How many of the file's pages sit in the page cache; mapping the file faults
// nothing in, so the probe does not disturb what it measures.
inline std::size_t residentPages(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t count = 0;
    if (mincore(map, size, resident.data()) == 0) {
        count = static_cast<std::size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    }
    munmap(map, size);
    return count;
}

}  // namespace quintora::disktest::testing
