/*
 * Keeps recent challenges in a map for lookup by id and their ids in a queue for eviction, with
 * one mutex guarding both.
 */
#include "service/issued_challenges.h"

namespace quintora::service {

IssuedChallenges::IssuedChallenges(std::size_t capacity) : capacity_(capacity) {}

void IssuedChallenges::add(const store::Challenge& c) {
    std::lock_guard lock(mutex_);
    // With capacity 0 the loop below would call front() on an empty queue.
    if (capacity_ == 0) return;
    while (issued_.size() >= capacity_) {
        byId_.erase(issued_.front());
        issued_.pop_front();
    }
    issued_.push_back(c.id);
    byId_.insert_or_assign(c.id, c);
}

std::optional<store::Challenge> IssuedChallenges::find(const std::string& id) {
    std::lock_guard lock(mutex_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return std::nullopt;
    return it->second;
}

std::size_t IssuedChallenges::size() {
    std::lock_guard lock(mutex_);
    return byId_.size();
}

}  // namespace quintora::service
