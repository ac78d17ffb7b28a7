/*
 * Gives tests a directory that lives as long as its object, simple whole-file reading and writing,
 * and a count of a file's cached pages.
 */
#include "testing/scratch.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

namespace quintora::testkit {

ScratchDir::ScratchDir(const std::string& prefix) {
    // mkdtemp creates only the last component, so the parent must exist first.
    std::filesystem::create_directories(QUINTORA_TEST_TMP);
    std::string pattern = std::string(QUINTORA_TEST_TMP) + "/" + prefix + ".XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    // mkdtemp has replaced the X's in place, so the pattern is now the real path.
    path_ = pattern;
}

ScratchDir::~ScratchDir() {
    // The overload with an error code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string ScratchDir::subdir(const std::string& name) const {
    std::filesystem::create_directories(path_ + "/" + name);
    return path_ + "/" + name;
}

std::vector<std::string> entries(const std::string& dir) {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir)) {
        names.push_back(e.path().filename().string());
    }
    // Directory iteration has no defined order, so sorting makes the result comparable.
    std::sort(names.begin(), names.end());
    return names;
}

// A file that cannot be opened reads as empty.
std::string contentOf(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeFile(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of this statement, so the file can be read or
    // executed right after the call.
    std::ofstream(name, std::ios::binary) << content;
}

std::size_t residentPages(const std::string& name) {
    int fd = ::open(name.c_str(), O_RDONLY);
    struct stat st;
    // An empty file has no pages and cannot be mapped, so it returns here with 0.
    if (fd < 0 || fstat(fd, &st) != 0 || st.st_size == 0) {
        if (fd >= 0) ::close(fd);
        return 0;
    }
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return 0;
    const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    // Rounds up to whole pages: 5000 bytes with 4096-byte pages need 2 entries.
    std::vector<unsigned char> resident((size + page - 1) / page);
    std::size_t count = 0;
    if (mincore(map, size, resident.data()) == 0) {
        // Only the lowest bit of each mincore byte tells whether the page is resident.
        count = static_cast<std::size_t>(
            std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    }
    munmap(map, size);
    return count;
}

}  // namespace quintora::testkit
