#pragma once
#include <functional>
#include <thread>

namespace quintora::cpu {

using ThreadStarter = std::function<std::thread(const std::function<void()>&)>;

std::thread startThread(const std::function<void()>& body);

// More workers than any desktop has hardware threads. Beyond it a count is a
// mistake: starting threads until the system refuses one would load the machine
// for half a minute or more before the failure. Test 3 bounds its Argon2 lanes
// (one library thread each) by the same number.
inline constexpr int kMaxWorkers = 4096;

// Starts max(count, 0) threads one after the other, each running body, and joins
// them in the order of starting. When a thread cannot be started, the threads
// already running are joined before the failure propagates: they end by
// themselves at the test's time mark, and none is left running unowned. A count
// above kMaxWorkers throws std::invalid_argument before any thread starts.
void runWorkers(int count, const std::function<void()>& body,
                const ThreadStarter& start = startThread);

}  // namespace quintora::cpu
