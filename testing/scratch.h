#pragma once
// Scratch directories and file probes for tests (test code only).

#include <cstddef>
#include <string>
#include <vector>

namespace quintora::testkit {

// A fresh directory under the build's test-tmp (a real disk: O_DIRECT and the
// page cache behave as on the disks the modules measure), removed with all it
// holds afterwards. Throws std::system_error when it cannot be made, so a test
// never runs against a missing directory.
class ScratchDir {
public:
    explicit ScratchDir(const std::string& prefix = "scratch");
    ~ScratchDir();
    ScratchDir(const ScratchDir&) = delete;
    ScratchDir& operator=(const ScratchDir&) = delete;

    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }
    // A new subdirectory of that name; its path.
    std::string subdir(const std::string& name) const;

private:
    std::string path_;
};

// The names in a directory, sorted.
std::vector<std::string> entries(const std::string& dir);

std::string contentOf(const std::string& name);
void writeFile(const std::string& name, const std::string& content);

// How many of the file's pages sit in the page cache; mapping the file faults
// nothing in, so the probe does not disturb what it measures.
std::size_t residentPages(const std::string& name);

}  // namespace quintora::testkit
