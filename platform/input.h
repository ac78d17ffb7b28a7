#pragma once
// Reading a descriptor to its end. A failure comes back as its errno value.

#include <cstddef>
#include <string>

namespace quintora::platform {

// Appends what fd holds up to its end, at most limit bytes. Returns 0, or the
// errno of the read that failed (EFBIG when there was more than the limit), so
// a closed or unreadable input is never mistaken for an empty one.
int readAll(int fd, std::string& out, std::size_t limit);

}  // namespace quintora::platform
