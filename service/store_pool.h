#pragma once
// The service's database connections: one Store per request at a time, opened
// on demand up to a limit, so that requests on several worker threads never
// share a connection (neither SQLite's nor libpq's may be used by two threads).

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "store/store.h"

namespace quintora::service {

class StorePool {
public:
    // Opens (and migrates) the first connection at once, so that a database that
    // cannot be opened or is too new fails the start, not the first request.
    StorePool(std::string database, int size);

    // Like with(), for a call that writes. SQLite takes one writer at a time per
    // file, and its busy handler makes the others sleep in growing steps, so the
    // writers of this process queue here instead; PostgreSQL writes at once.
    template <class F>
    auto write(F&& f) {
        std::unique_lock gate(writeGate_, std::defer_lock);
        if (oneWriter_) gate.lock();
        return with(std::forward<F>(f));
    }

    // Runs f with a Store of its own. A connection that failed (StoreError) is
    // closed rather than handed to the next request, which opens a fresh one;
    // after any other exception (a refusal) it is as good as before.
    template <class F>
    auto with(F&& f) {
        Lease lease(*this);
        try {
            return f(*lease.store);
        } catch (const store::StoreError&) {
            lease.keep = false;
            throw;
        }
    }

private:
    struct Lease {
        explicit Lease(StorePool& pool);
        ~Lease();
        StorePool& pool;
        std::unique_ptr<store::Store> store;
        bool keep = true;
    };

    std::unique_ptr<store::Store> open() const;

    const std::string database_;
    const int size_;
    bool oneWriter_ = false;
    std::mutex writeGate_;
    std::mutex mutex_;
    std::condition_variable available_;
    std::vector<std::unique_ptr<store::Store>> idle_;
    int open_ = 0;  // connections in existence, idle or leased
};

}  // namespace quintora::service
