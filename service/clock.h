#pragma once
// The service's only source of time, so that a test can set it: challenge
// expiry, the purge, the rate limit and the page cache all read it.

#include <functional>

namespace quintora::service {

// Seconds since the Unix epoch, with a fraction.
using Clock = std::function<double()>;

Clock systemClock();

}  // namespace quintora::service
