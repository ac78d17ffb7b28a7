#include "service/rate_limit.h"

#include <algorithm>
#include <boost/asio/ip/address.hpp>
#include <vector>

namespace quintora::service {

std::string bucketOf(std::string_view address) {
    boost::system::error_code ec;
    auto ip = boost::asio::ip::make_address(std::string(address), ec);
    if (ec) return std::string(address);
    if (ip.is_v4()) return ip.to_string();
    auto v6 = ip.to_v6();
    if (v6.is_v4_mapped()) {
        return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).to_string();
    }
    auto bytes = v6.to_bytes();
    std::fill(bytes.begin() + 8, bytes.end(), 0);
    return boost::asio::ip::address_v6(bytes).to_string() + "/64";
}

RateLimit::RateLimit(double perMinute, std::size_t maxBuckets)
    : capacity_(std::max(perMinute, 0.0)),
      perSecond_(std::max(perMinute, 0.0) / 60),
      maxBuckets_(std::max<std::size_t>(maxBuckets, 2)) {}

double RateLimit::tokensAt(const Bucket& b, double now) const {
    // A clock that steps back refills nothing rather than draining the bucket;
    // however long a client was away, it gets a full bucket, never more.
    return std::min(capacity_, b.tokens + std::max(0.0, now - b.at) * perSecond_);
}

double RateLimit::take(std::string_view client, double now) {
    if (capacity_ <= 0) return 0;
    std::lock_guard lock(mutex_);
    if (buckets_.size() >= maxBuckets_) forgetFullest(now);
    auto [it, fresh] = buckets_.try_emplace(bucketOf(client), Bucket{capacity_, now});
    Bucket& b = it->second;
    b.tokens = tokensAt(b, now);
    b.at = std::max(b.at, now);
    if (b.tokens >= 1) {
        b.tokens -= 1;
        return 0;
    }
    return (1 - b.tokens) / perSecond_;
}

std::size_t RateLimit::clients() {
    std::lock_guard lock(mutex_);
    return buckets_.size();
}

// Forgets the fuller half of the buckets: the clients that have waited least
// go last, and the table is not walked again before it has filled once more.
void RateLimit::forgetFullest(double now) {
    using Entry = std::pair<double, decltype(buckets_)::iterator>;
    std::vector<Entry> byTokens;
    byTokens.reserve(buckets_.size());
    for (auto it = buckets_.begin(); it != buckets_.end(); ++it) {
        byTokens.emplace_back(tokensAt(it->second, now), it);
    }
    auto half = byTokens.begin() + static_cast<std::ptrdiff_t>(byTokens.size() / 2);
    std::nth_element(byTokens.begin(), half, byTokens.end(),
                     [](const Entry& a, const Entry& b) { return a.first < b.first; });
    for (auto e = half; e != byTokens.end(); ++e) buckets_.erase(e->second);
}

}  // namespace quintora::service
