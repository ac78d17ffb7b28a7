#pragma once
// Group commit: submissions that wait for the database's write gate together
// are saved in one transaction, with one flush to disk, and each is answered
// only after that transaction committed. On SQLite one group is written at a
// time (it takes one writer); on PostgreSQL a few at once, on connections of
// their own. The submissions that arrive meanwhile form the next group.

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "service/store_pool.h"

namespace quintora::service {

class GroupCommit {
public:
    explicit GroupCommit(StorePool& pool);

    // Redeems the challenge and saves the document, as Store::redeemAndSave,
    // once the group it joined has committed. Throws StoreError when it could
    // not be saved; a fault of one document does not fail the others. The
    // document is made ready in the submitter's thread (store::prepare), so
    // that the writer of a group only sends what is ready.
    store::Redeemed redeem(const std::string& challengeId, std::int64_t now, store::Prepared doc);

    // How many submissions wait for the next group (for tests and metrics).
    std::size_t waiting();

private:
    struct Pending;
    void writeGroup(std::unique_lock<std::mutex>& lock);

    StorePool& pool_;
    std::mutex mutex_;
    std::condition_variable done_;
    std::vector<Pending*> waiting_;
    const int maxWriting_;
    int writing_ = 0;  // groups being written
};

}  // namespace quintora::service
