/*
 * Saves, loads, edits and deletes result documents through the one connection the store owns.
 * Documents to save are prepared first and then written together in a Transaction, while an edit
 * reads the stored document, changes it and writes it back whole. Writes last only if commit is
 * reached, so an exception or early return before it leaves the stored results as they were.
 */
#include "store/store.h"

#include <algorithm>

#include "result/verification.h"
#include "store/migrations.h"
#include "store/rows.h"

namespace quintora::store {

Store::Store(std::unique_ptr<Connection> connection) : connection_(std::move(connection)) {
    // Runs first because the queries below name columns that an older schema may lack.
    migrate(*connection_);
}

std::int64_t Store::save(const result::Document& doc, Trust trust) {
    return save(std::span(&doc, 1), trust).at(0);
}

std::vector<std::int64_t> Store::save(std::span<const result::Document> docs, Trust trust) {
    // Made ready before the transaction: a document that cannot be stored
    // fails the call before anything is written.
    std::vector<Prepared> prepared;
    for (const result::Document& doc : docs) prepared.push_back(prepare(doc));
    std::vector<rows::Write> writes;
    // Each write points into prepared, which must not grow from here on: a reallocation would
    // leave these pointers dangling.
    for (const Prepared& p : prepared) writes.push_back({&p, trust, nullptr});
    Transaction t(*connection_);
    std::vector<std::int64_t> ids;
    // AlreadyStored thrown here skips the commit, so none of docs is kept.
    for (const auto& id : rows::write(*connection_, writes)) ids.push_back(id.value());
    t.commit();
    return ids;
}

std::optional<result::Document> Store::load(std::int64_t id) {
    auto found = connection_->query("SELECT document, unverified FROM results WHERE id = $1", {id});
    if (found.empty()) return std::nullopt;
    result::Document doc = rows::documentOf(found[0][0], id);
    // Marks only the copy being returned; the stored text keeps the runs as they claimed.
    if (rows::integer(found[0][1], "unverified") != 0) result::markUnverified(doc);
    return doc;
}

std::optional<result::Document> Store::loadAsSaved(std::int64_t id) {
    auto found = connection_->query("SELECT document FROM results WHERE id = $1", {id});
    if (found.empty()) return std::nullopt;
    return rows::documentOf(found[0][0], id);
}

std::optional<Trust> Store::trustOf(std::int64_t id) {
    auto found = connection_->query("SELECT unverified FROM results WHERE id = $1", {id});
    if (found.empty()) return std::nullopt;
    return rows::integer(found[0][0], "unverified") != 0 ? Trust::unverified : Trust::verified;
}

std::int64_t Store::count(std::optional<Trust> only) {
    const auto counted =
        only ? connection_->query("SELECT COUNT(*) FROM results WHERE unverified = $1",
                                  {rows::flag(*only == Trust::unverified)})
             : connection_->query("SELECT COUNT(*) FROM results");
    // COUNT(*) yields one row even for an empty table, so at(0) holds.
    return rows::integer(counted.at(0).at(0), "count");
}

std::optional<std::int64_t> Store::holderOfLines(const result::Document& doc, Trust trust) {
    return rows::lineHolder(*connection_, result::lineDigests(doc), trust);
}

// Reads, changes and writes back the document in one write transaction, so
// that two changes of one result cannot lose each other's.
template <class Change>
bool Store::rewrite(std::int64_t id, const Change& change) {
    Transaction t(*connection_);
    // Reads the text without load's marking, which would otherwise be written back into an
    // unverified result for good.
    auto found = connection_->query("SELECT document FROM results WHERE id = $1", {id});
    if (found.empty()) return false;
    result::Document doc = rows::documentOf(found[0][0], id);
    // Comes before the version check, which looks at the new name and tags: a schema 1 document
    // given a tag becomes 2.
    change(doc);
    // Names and tags came with schema 2; a document without them keeps its version.
    if (doc.name || !doc.tags.empty()) doc.schema = std::max(doc.schema, 2);
    rows::rewriteDocument(*connection_, id, doc);
    t.commit();
    return true;
}

bool Store::setName(std::int64_t id, const std::optional<std::string>& name) {
    return rewrite(id, [&](result::Document& doc) { doc.name = name; });
}

bool Store::setTags(std::int64_t id, const std::map<std::string, std::string>& tags) {
    // Replaces the whole map, so a tag missing from the new one is dropped.
    return rewrite(id, [&](result::Document& doc) { doc.tags = tags; });
}

bool Store::remove(std::int64_t id) {
    Transaction t(*connection_);
    bool removed = connection_->execute("DELETE FROM results WHERE id = $1", {id}) > 0;
    t.commit();
    return removed;
}

}  // namespace quintora::store
