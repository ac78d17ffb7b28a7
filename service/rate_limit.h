#pragma once
// A token bucket per client: each may take `perMinute` at once, then one more
// every 60 / perMinute seconds. A client is an IPv4 address or an IPv6 /64,
// the least a host is given: its other addresses share its bucket.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace quintora::service {

// The bucket `address` draws from: an IPv4 address as it is (also when written
// as an IPv4-mapped IPv6 one), an IPv6 address as its /64 ("2001:db8::/64"),
// any other text as it is.
std::string bucketOf(std::string_view address);

class RateLimit {
public:
    // 0 (or less): no limit. Past `maxBuckets` clients, the ones nearest a full
    // bucket are forgotten first: a flood of new addresses costs bounded memory
    // and never resets a client that is being held back.
    explicit RateLimit(double perMinute, std::size_t maxBuckets = 100'000);

    // 0 when `client` may go ahead at `now` (Unix seconds), and a token is
    // taken; else the seconds until it may, with nothing taken. Thread-safe.
    double take(std::string_view client, double now);

    std::size_t clients();  // the buckets held

private:
    struct Bucket {
        double tokens = 0;
        double at = 0;  // when `tokens` was last brought up to date
    };
    double tokensAt(const Bucket& b, double now) const;
    void forgetFullest(double now);

    const double capacity_;
    const double perSecond_;
    const std::size_t maxBuckets_;
    std::mutex mutex_;
    std::unordered_map<std::string, Bucket> buckets_;
};

}  // namespace quintora::service
