#pragma once
// A token bucket per client address: each may take `perMinute` at once, then
// one more every 60 / perMinute seconds.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quintora::service {

class RateLimit {
public:
    // 0 (or less): no limit.
    explicit RateLimit(double perMinute);

    // 0 when `client` may go ahead at `now` (Unix seconds), and a token is
    // taken; else the seconds until it may, with nothing taken. Thread-safe.
    double take(std::string_view client, double now);

private:
    struct Bucket {
        double tokens = 0;
        double at = 0;  // when `tokens` was last brought up to date
    };
    void forgetFullBuckets(double now);

    const double capacity_;
    const double perSecond_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace quintora::service
