#include "service/group_commit.h"

#include <algorithm>
#include <exception>
#include <optional>

namespace quintora::service {
namespace {

// Enough to share one flush among every worker's submission, few enough that
// one transaction stays short.
constexpr std::size_t kMaxGroup = 256;

}  // namespace

struct GroupCommit::Pending {
    store::Redemption redemption;
    std::optional<store::Redeemed> outcome;
    std::exception_ptr error;
    bool done() const { return outcome.has_value() || error != nullptr; }
};

GroupCommit::GroupCommit(StorePool& pool)
    // Where the database takes several writers, one group per connection: it
    // joins concurrent commits in one flush itself, and a submission costs
    // there mostly the server's processor time for its statement, which a
    // group on one connection runs in turn. Capped at 4 or 8 groups with 16
    // clients, the service saved 0.58 and 0.89 times as many a second.
    // Groups form when connections run out.
    : pool_(pool), maxWriting_(pool.oneWriter() ? 1 : pool.size()) {}

store::Redeemed GroupCommit::redeem(const std::string& challengeId, std::int64_t now,
                                    store::Prepared doc) {
    Pending mine{{challengeId, now, std::move(doc)}, std::nullopt, nullptr};
    std::unique_lock lock(mutex_);
    waiting_.push_back(&mine);
    // Whoever finds room for another group writes the next one, its own included.
    while (!mine.done()) {
        if (writing_ >= maxWriting_ || waiting_.empty()) {
            done_.wait(lock);
        } else {
            writeGroup(lock);
        }
    }
    if (mine.error) std::rethrow_exception(mine.error);
    return *mine.outcome;
}

std::size_t GroupCommit::waiting() {
    std::lock_guard lock(mutex_);
    return waiting_.size();
}

void GroupCommit::writeGroup(std::unique_lock<std::mutex>& lock) {
    std::size_t n = std::min(waiting_.size(), kMaxGroup);
    std::vector<Pending*> group(waiting_.begin(), waiting_.begin() + static_cast<long>(n));
    waiting_.erase(waiting_.begin(), waiting_.begin() + static_cast<long>(n));
    ++writing_;
    lock.unlock();
    // Their owners wait and do not touch them until their outcome is set.
    std::vector<store::Redemption> batch;
    for (Pending* p : group) batch.push_back(std::move(p->redemption));
    // Outcomes are handed over under the lock only: their owners read them there.
    std::vector<std::optional<store::Redeemed>> outcomes(n);
    std::vector<std::exception_ptr> errors(n);
    try {
        std::vector<store::Redeemed> all =
            pool_.write([&](store::Store& s) { return s.redeemAndSave(batch); });
        std::copy(all.begin(), all.end(), outcomes.begin());
    } catch (const store::StoreError&) {
        // All or nothing, so nothing was saved: each on its own, so that one
        // document the store refuses fails only its own submission.
        for (std::size_t i = 0; i < n; ++i) {
            try {
                outcomes[i] = pool_.write([&](store::Store& s) {
                    return s.redeemAndSave(std::span(&batch[i], 1)).at(0);
                });
            } catch (...) {
                errors[i] = std::current_exception();
            }
        }
    }
    lock.lock();
    for (std::size_t i = 0; i < n; ++i) {
        group[i]->outcome = outcomes[i];
        group[i]->error = errors[i];
    }
    --writing_;
    done_.notify_all();
}

}  // namespace quintora::service
