#pragma once
// The service's database connections: one Store per request at a time, opened
// on demand up to a limit, so that requests on several worker threads never
// share a connection (neither SQLite's nor libpq's may be used by two threads).

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "service/checkpoints.h"
#include "service/observer.h"
#include "store/store.h"

namespace quintora::service {

class StorePool {
public:
    // Opens (and migrates) the first connection at once, so that a database that
    // cannot be opened or is too new fails the start, not the first request.
    StorePool(std::string database, int size, Observer& observer = Observer::none());
    // For tests: connections come from `open` instead of the database, and
    // SQLite's commits copy its log back themselves.
    StorePool(std::function<std::unique_ptr<store::Store>()> open, int size,
              Observer& observer = Observer::none());

    // True for a database that takes one writer at a time (SQLite).
    bool oneWriter() const { return oneWriter_; }
    int size() const { return size_; }  // connections at most

    // Like with(), for a call that writes. SQLite takes one writer at a time per
    // file, and its busy handler makes the others sleep in growing steps, so the
    // writers of this process queue here instead; PostgreSQL writes at once.
    template <class F>
    auto write(F&& f) {
        std::unique_lock gate(writeGate_, std::defer_lock);
        if (oneWriter_) gate.lock();
        auto written = with(std::forward<F>(f));
        if (checkpoints_) checkpoints_->committed();
        return written;
    }

    // Runs f with a Store of its own. A connection that failed (StoreError) is
    // closed rather than handed to the next request, and so are the idle ones,
    // opened before the same fault (a database restart ends them all). A call
    // that failed on a connection opened before is tried once more on a fresh
    // one: f must be safe to repeat (the store's transactions are all or
    // nothing, and a redeemed challenge is not redeemed twice). After a
    // statement's own fault (StatementError), which no fresh connection
    // mends, or any other exception (a refusal) the connection is as good as
    // before and the pool stays as it is. Every StoreError, a failed open
    // too, goes to the observer, which logs it: no caller logs it again.
    template <class F>
    auto with(F&& f) {
        for (int attempt = 0;; ++attempt) {
            std::optional<Lease> lease;
            try {
                lease.emplace(*this);
                return f(*lease->store);
            } catch (const store::StatementError& e) {
                observer_.storeError(false, e.what());
                throw;
            } catch (const store::StoreError& e) {
                // Without a lease no connection was opened: none to drop.
                const bool again = lease && attempt == 0 && !lease->fresh;
                if (lease) {
                    lease->keep = false;
                    dropIdle();
                }
                observer_.storeError(again, e.what());
                if (!again) throw;
            }
        }
    }

private:
    struct Lease {
        explicit Lease(StorePool& pool);
        ~Lease();
        StorePool& pool;
        std::unique_ptr<store::Store> store;
        bool keep = true;
        bool fresh = false;  // opened for this lease
    };

    std::unique_ptr<store::Store> openWithBackoff();
    void dropIdle();

    const std::function<std::unique_ptr<store::Store>()> open_;
    const int size_;
    Observer& observer_;
    bool oneWriter_ = false;
    std::mutex writeGate_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<store::Store>> idle_;
    int openCount_ = 0;  // connections in existence, idle or leased
    // After a failed open, none is tried before this; the wait doubles with
    // each failure, so that a database that is down is not hammered.
    std::chrono::steady_clock::time_point retryAt_{};
    std::chrono::milliseconds backoff_{0};
    std::unique_ptr<Checkpoints> checkpoints_;  // SQLite's, for every connection above
};

}  // namespace quintora::service
