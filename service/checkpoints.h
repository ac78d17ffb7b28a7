#pragma once
// SQLite copies its write-ahead log back into the database file in whichever
// commit grows the log past a thousand pages, and that commit's writer, and
// every submission of its group, waits for the copy. The service's own
// connections leave the copying to a thread and connection of their own,
// woken by the commits.

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "service/observer.h"
#include "store/store.h"

namespace quintora::service {

class Checkpoints {
public:
    // `own` copies; it must be an SQLite database's.
    Checkpoints(std::unique_ptr<store::Store> own, Observer& observer);
    ~Checkpoints();
    Checkpoints(const Checkpoints&) = delete;
    Checkpoints& operator=(const Checkpoints&) = delete;

    // Makes a connection of the same database leave its copies to this thread.
    static void takeOver(store::Connection& c);
    // A commit grew the log.
    void committed();

private:
    void run();

    std::unique_ptr<store::Store> own_;
    Observer& observer_;
    std::mutex mutex_;
    std::condition_variable wake_;
    bool due_ = false, stopping_ = false;
    std::thread thread_;  // last: it starts once the rest is ready
};

}  // namespace quintora::service
