#include "service/store_pool.h"

namespace quintora::service {

StorePool::StorePool(std::string database, int size)
    : database_(std::move(database)), size_(size < 1 ? 1 : size) {
    idle_.push_back(open());
    open_ = 1;
    oneWriter_ = idle_.back()->connection().dialect() == "sqlite";
}

std::unique_ptr<store::Store> StorePool::open() const {
    return std::make_unique<store::Store>(store::openDatabase(database_));
}

StorePool::Lease::Lease(StorePool& p) : pool(p) {
    std::unique_lock lock(pool.mutex_);
    pool.available_.wait(lock, [&] { return !pool.idle_.empty() || pool.open_ < pool.size_; });
    if (!pool.idle_.empty()) {
        store = std::move(pool.idle_.back());
        pool.idle_.pop_back();
        return;
    }
    ++pool.open_;
    lock.unlock();
    try {
        store = pool.open();
    } catch (...) {
        std::lock_guard again(pool.mutex_);
        --pool.open_;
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
        --pool.open_;
    }
    pool.available_.notify_one();
}

}  // namespace quintora::service
