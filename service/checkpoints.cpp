#include "service/checkpoints.h"

#include <chrono>

#include "platform/stop_signals.h"

namespace quintora::service {
namespace {

// Between two copies at least this long: each ends with a flush of the
// database file, which a copy after every commit would add to every commit's
// own flush. A busy service's log grows by some ten MiB meanwhile.
constexpr auto kPause = std::chrono::milliseconds(250);

}  // namespace

Checkpoints::Checkpoints(std::unique_ptr<store::Store> own, Observer& observer)
    : own_(std::move(own)),
      observer_(observer),
      thread_(platform::quietThread([this] { run(); })) {}

Checkpoints::~Checkpoints() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void Checkpoints::takeOver(store::Connection& c) {
    c.execute("PRAGMA wal_autocheckpoint = 0");
}

void Checkpoints::committed() {
    {
        std::lock_guard lock(mutex_);
        due_ = true;
    }
    wake_.notify_one();
}

void Checkpoints::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return due_ || stopping_; });
        if (stopping_) return;
        due_ = false;
        lock.unlock();
        try {
            // PASSIVE: copies what no reader still needs, and never waits for a writer.
            own_->connection().query("PRAGMA wal_checkpoint(PASSIVE)");
        } catch (const store::StoreError& e) {
            // The next commit tries again; until then the log only grows.
            observer_.storeError(false, e.what());
        }
        lock.lock();
        wake_.wait_for(lock, kPause, [&] { return stopping_; });
    }
}

}  // namespace quintora::service
