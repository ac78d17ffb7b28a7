#include "cpu/workers.h"

#include <vector>

namespace quintora::cpu {

std::thread startThread(const std::function<void()>& body) {
    return std::thread(body);
}

void runWorkers(int count, const std::function<void()>& body, const ThreadStarter& start) {
    std::vector<std::thread> threads;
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
