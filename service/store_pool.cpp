#include "service/store_pool.h"

#include <algorithm>

namespace quintora::service {
namespace {

using namespace std::chrono_literals;

// The first wait after a failed open, and the longest: long enough to spare
// a restarting database, short enough that the service is back soon after it.
constexpr auto kFirstBackoff = 50ms;
constexpr auto kMaxBackoff = 2s;

}  // namespace

StorePool::StorePool(std::string database, int size, Observer& observer)
    : StorePool(
          [database] { return std::make_unique<store::Store>(store::openDatabase(database)); },
          size, observer) {
    if (oneWriter_) {
        checkpoints_ = std::make_unique<Checkpoints>(open_(), observer_);
        Checkpoints::takeOver(idle_.back()->connection());
    }
}

StorePool::StorePool(std::function<std::unique_ptr<store::Store>()> open, int size,
                     Observer& observer)
    : open_(std::move(open)), size_(size < 1 ? 1 : size), observer_(observer) {
    // Opened at once, so a database that cannot be opened fails the constructor.
    idle_.push_back(open_());
    openCount_ = 1;
    oneWriter_ = idle_.back()->connection().dialect() == "sqlite";
}

std::unique_ptr<store::Store> StorePool::openWithBackoff() {
    {
        std::lock_guard lock(mutex_);
        if (std::chrono::steady_clock::now() < retryAt_) {
            throw store::StoreError("the database is unreachable; trying again shortly");
        }
    }
    try {
        auto store = open_();
        if (checkpoints_) Checkpoints::takeOver(store->connection());
        std::lock_guard lock(mutex_);
        backoff_ = 0ms;
        return store;
    } catch (const store::StoreError&) {
        std::lock_guard lock(mutex_);
        backoff_ = std::clamp(backoff_ * 2, std::chrono::milliseconds(kFirstBackoff),
                              std::chrono::milliseconds(kMaxBackoff));
        retryAt_ = std::chrono::steady_clock::now() + backoff_;
        throw;
    }
}

void StorePool::dropIdle() {
    std::vector<std::unique_ptr<store::Store>> dropped;
    {
        std::lock_guard lock(mutex_);
        dropped.swap(idle_);
        // Lent connections stay counted.
        openCount_ -= static_cast<int>(dropped.size());
        available_.notify_all();
    }
    // Closed outside the lock: PostgreSQL says goodbye first.
}

StorePool::Lease::Lease(StorePool& p) : pool(p) {
    std::unique_lock lock(pool.mutex_);
    pool.available_.wait(lock, [&] { return !pool.idle_.empty() || pool.openCount_ < pool.size_; });
    if (!pool.idle_.empty()) {
        store = std::move(pool.idle_.back());
        pool.idle_.pop_back();
        return;
    }
    // Claims the place before unlocking, so that simultaneous openers stay within size_.
    ++pool.openCount_;
    lock.unlock();
    try {
        store = pool.openWithBackoff();
        fresh = true;
    } catch (...) {
        // Gives the place back and wakes a waiter that can now try.
        std::lock_guard again(pool.mutex_);
        --pool.openCount_;
        pool.available_.notify_one();
        throw;
    }
}

StorePool::Lease::~Lease() {
    if (!keep) store.reset();  // closed outside the lock: PostgreSQL says goodbye first
    std::lock_guard lock(pool.mutex_);
    if (keep) {
        pool.idle_.push_back(std::move(store));
    } else {
        --pool.openCount_;
    }
    pool.available_.notify_one();
}

}  // namespace quintora::service
