#pragma once
// What the service reports about its own work, for whoever counts it (metrics,
// a test). Every call may come from any thread, at any rate: an observer must
// be thread-safe and must not block. Each hook does nothing unless overridden.

#include <chrono>
#include <cstdint>
#include <string_view>

namespace quintora::service {

enum class ChallengeEvent {
    issued,    // a challenge was handed out
    redeemed,  // a result was saved under it
    expired,   // a submission came at or after its expiry
    purged,    // expired challenges were deleted
};

class Observer {
public:
    virtual ~Observer() = default;

    // A request was answered. `route` is the route's pattern ("/api/v1/results/ID"),
    // never the client's path, so that there are few distinct values; `elapsed`
    // runs from the first byte of the request read to the reply written.
    virtual void requestFinished(std::string_view /*method*/, std::string_view /*route*/,
                                 int /*status*/, std::chrono::nanoseconds /*elapsed*/) {}

    virtual void connectionOpened() {}
    virtual void connectionClosed() {}
    // A connection was answered 503 and closed at once: `why` is "total" (the
    // service holds --max-connections) or "per_address" (its address holds
    // --max-connections-per-address).
    virtual void connectionRefused(std::string_view /*why*/) {}

    // Log lines dropped because the log was not read fast enough.
    virtual void logLinesDropped(std::int64_t /*count*/) {}

    virtual void submissionAccepted() {}
    // `reason` is the refusal's name as the reply carries it ("used_challenge", ...).
    virtual void submissionRefused(std::string_view /*reason*/) {}

    virtual void challenges(ChallengeEvent /*event*/, std::int64_t /*count*/) {}

    // A database call failed with `what`; `retried` when it is tried again on
    // a fresh connection.
    virtual void storeError(bool /*retried*/, std::string_view /*what*/) {}

    // The observer that counts nothing.
    static Observer& none() {
        static Observer nothing;
        return nothing;
    }
};

}  // namespace quintora::service
