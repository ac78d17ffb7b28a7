#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "cpu/timer.h"

namespace quintora::cpu {

// Fills bytes 0 to 9 with letters drawn with rand() from the 52-letter
// alphabet and ends the message with a zero byte.
void randomMessage(char (&message)[11]);

// Seeds rand() with the calendar time, then digests random 10-letter messages
// until the timer reaches the given whole seconds (at least one) and returns
// how many it digested.
std::uint64_t md5Messages(const Timer& timer, std::int32_t seconds);

// Messages per second over the 6 s test, divided by 1.578, truncated.
std::uint64_t md5Score(std::uint64_t messages);

// Test 2: MD5 of random short messages on the calling thread for 6 s.
class MD5HashTest {
public:
    explicit MD5HashTest(std::string checksum);

private:
    std::unique_ptr<Timer> timer;
};

}  // namespace quintora::cpu
