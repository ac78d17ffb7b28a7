#include "cpu/workers.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace quintora::cpu {

std::thread startThread(const std::function<void()>& body) {
    return std::thread(body);
}

void runWorkers(int count, const std::function<void()>& body, const ThreadStarter& start) {
    if (count > kMaxWorkers) throw std::invalid_argument("too many worker threads");
    std::vector<std::thread> threads;
    // Reserved up front: growing the list after a thread has started could
    // throw and destroy that running thread's handle.
    threads.reserve(static_cast<std::size_t>(std::max(count, 0)));
    auto joinAll = [&threads] {
        for (auto& t : threads) t.join();
    };
    try {
        for (int i = 0; i < count; ++i) threads.push_back(start(body));
    } catch (...) {
        joinAll();
        throw;
    }
    joinAll();
}

}  // namespace quintora::cpu
