#include "seal/keyfile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/fd.h"
#include "platform/files.h"
#include "platform/io.h"

namespace quintora::keys {
namespace {

// The result points into the constant table, so it stays valid for the whole run; nullptr means
// that the name is unknown.
const seal::KeyEntry* findEntry(std::string_view name) {
    for (const auto& entry : seal::kKeyEntries) {
        if (entry.name == name) return &entry;
    }
    return nullptr;
}

// A name from the file as a message shows it: anything but printable ASCII
// (a byte order mark, an escape sequence) as \xHH, so it is seen, not obeyed.
std::string shownName(std::string_view name) {
    std::string out;
    for (unsigned char c : name) {
        // Space is escaped as well, so a stray blank in a name shows. The backslash is escaped so
        // that a name that literally contains \x1b cannot look like an escaped byte.
        if (c > 0x20 && c < 0x7F && c != '\\') {
            out += static_cast<char>(c);
            continue;
        }
        constexpr char kHex[] = "0123456789abcdef";
        out += {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    }
    return out;
}

void checkValue(const seal::KeyEntry& entry, const std::string& value) {
    // A split block ends its text at the first zero byte, so a value with a zero inside would come
    // back cut short.
    if (value.find('\0') != std::string::npos) {
        throw KeyFileError("entry '" + std::string(entry.name) + "' contains a zero byte");
    }
    // The limits count bytes, so a character that UTF-8 encodes in several bytes counts several
    // times.
    if (value.size() < entry.minLength || value.size() > entry.maxLength) {
        std::string limits =
            entry.minLength == entry.maxLength
                ? "exactly " + std::to_string(entry.maxLength)
                : std::to_string(entry.minLength) + " to " + std::to_string(entry.maxLength);
        throw KeyFileError("entry '" + std::string(entry.name) + "' is " +
                           std::to_string(value.size()) + " bytes long; it must be " + limits +
                           " bytes");
    }
}

// The reason arrives as a finished string, so a caller's errno is read before any work on the
// message could change it.
[[noreturn]] void refuse(std::string_view what, const std::filesystem::path& path,
                         const std::string& reason) {
    throw KeyFileError("cannot " + std::string(what) + " key file " + path.string() + ": " +
                       reason);
}

// Expects a mode that is not a regular file's; such a mode would fall through to the last text.
std::string kindOf(mode_t mode) {
    if (S_ISDIR(mode)) return "a directory";
    if (S_ISFIFO(mode)) return "a FIFO";
    if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
    if (S_ISSOCK(mode)) return "a socket";
    return "a special file";
}

// At most limit + 1 bytes: enough to tell a file that is too large, never more.
std::string readUpTo(const std::filesystem::path& path, int fd, std::size_t limit) {
    // With a limit of 65536 the buffer takes 65537 bytes: a file of exactly the limit returns
    // 65536, and any larger one fills the buffer and so exceeds the limit.
    std::string content(limit + 1, '\0');
    std::size_t done = 0;
    while (done < content.size()) {
        // A read may deliver less than was asked for, so the loop goes on until the buffer is full
        // or a result of 0 marks the end of the file.
        ssize_t n = platform::retryOnEintr(
            [&] { return ::read(fd, content.data() + done, content.size() - done); });
        if (n < 0) refuse("read", path, std::strerror(errno));
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    content.resize(done);
    return content;
}

}  // namespace

KeyFile KeyFile::parse(std::string_view content) {
    KeyFile file;
    std::size_t lineNumber = 0;
    while (!content.empty()) {
        // Counted before blank lines and comments are skipped, so the number matches what an
        // editor shows.
        ++lineNumber;
        std::size_t end = content.find('\n');
        std::string_view line = content.substr(0, end);
        // Without a final line feed end is npos, and npos + 1 wraps to 0: the rest would never
        // shrink and the loop would not end.
        content = end == std::string_view::npos ? std::string_view{} : content.substr(end + 1);
        // Done before the test for an empty line, so a blank line ending in CR LF is skipped too.
        // Only one CR is removed.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;

        std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            throw KeyFileError("line " + std::to_string(lineNumber) + " has no '='");
        }
        // Nothing is trimmed: a blank before the '=' becomes part of the name and makes it
        // unknown.
        std::string name(line.substr(0, eq));
        const seal::KeyEntry* entry = findEntry(name);
        if (entry == nullptr) throw KeyFileError("unknown entry '" + shownName(name) + "'");
        std::string value(line.substr(eq + 1));
        checkValue(*entry, value);
        // emplace keeps the first value when the name is already there and reports false, which is
        // how a duplicate is noticed.
        if (!file.entries_.emplace(name, std::move(value)).second) {
            throw KeyFileError("entry '" + name + "' is given twice");
        }
    }
    // Absence can only be judged after the last line, since entries may come in any order.
    for (const auto& entry : seal::kKeyEntries) {
        if (!file.entries_.contains(entry.name)) {
            throw KeyFileError("entry '" + std::string(entry.name) + "' is missing");
        }
    }
    return file;
}

KeyFile KeyFile::read(const std::filesystem::path& path) {
    // Non-blocking, so that a FIFO without a writer cannot stall the open; the
    // type is checked on the opened descriptor, not on the name.
    int fd = platform::retryOnEintr(
        [&] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY); });
    if (fd < 0) refuse("open", path, std::strerror(errno));
    platform::UniqueFd file(fd);
    platform::noteInput(path);  // no output of this process may replace it
    struct stat st;
    if (::fstat(fd, &st) != 0) refuse("read", path, std::strerror(errno));
    if (!S_ISREG(st.st_mode)) refuse("use", path, kindOf(st.st_mode) + ", not a regular file");
    std::string content = readUpTo(path, fd, kMaxFileSize);
    if (content.size() > kMaxFileSize) {
        refuse("use", path, "larger than " + std::to_string(kMaxFileSize) + " bytes");
    }
    try {
        return parse(content);
    } catch (const KeyFileError& e) {
        throw KeyFileError("key file " + path.string() + ": " + e.what());
    }
}

// The reference points into this object's map, so it must not outlive the KeyFile.
const std::string& KeyFile::get(std::string_view name) const {
    auto it = entries_.find(name);
    if (it == entries_.end()) throw KeyFileError("unknown entry '" + shownName(name) + "'");
    return it->second;
}

}  // namespace quintora::keys
