#pragma once
// The challenges this service issued, kept as it issued them, so that a
// submission for one needs no query before its write (a used one is refused
// by the write, as when read from the database). Bounded: past
// `capacity` the oldest issued is forgotten first, being also the nearest its
// expiry, and a challenge not held (forgotten, or issued by another service of
// the fleet) is looked up in the database as before.

#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "store/store.h"

namespace quintora::service {

class IssuedChallenges {
public:
    explicit IssuedChallenges(std::size_t capacity = 65'536);

    void add(const store::Challenge& c);
    std::optional<store::Challenge> find(const std::string& id);
    std::size_t size();

private:
    std::mutex mutex_;
    const std::size_t capacity_;
    std::unordered_map<std::string, store::Challenge> byId_;
    std::deque<std::string> issued_;  // oldest first
};

}  // namespace quintora::service
