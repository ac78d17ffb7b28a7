#include "service/rate_limit.h"

#include <algorithm>

namespace quintora::service {
namespace {

// Buckets kept before the full ones (which say nothing a fresh bucket would
// not) are dropped: a flood of addresses costs bounded memory.
constexpr std::size_t kMaxBuckets = 100'000;

}  // namespace

RateLimit::RateLimit(double perMinute)
    : capacity_(std::max(perMinute, 0.0)), perSecond_(std::max(perMinute, 0.0) / 60) {}

double RateLimit::take(std::string_view client, double now) {
    if (capacity_ <= 0) return 0;
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= kMaxBuckets) forgetFullBuckets(now);
    auto [it, fresh] = buckets_.try_emplace(std::string(client), Bucket{capacity_, now});
    Bucket& b = it->second;
    // A clock that steps back refills nothing rather than draining the bucket.
    b.tokens = std::min(capacity_, b.tokens + std::max(0.0, now - b.at) * perSecond_);
    b.at = std::max(b.at, now);
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    return (1 - b.tokens) / perSecond_;
}

void RateLimit::forgetFullBuckets(double now) {
    std::erase_if(buckets_, [&](const auto& entry) {
        const Bucket& b = entry.second;
        return b.tokens + std::max(0.0, now - b.at) * perSecond_ >= capacity_;
    });
}

}  // namespace quintora::service
