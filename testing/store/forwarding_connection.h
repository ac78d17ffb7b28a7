#pragma once
// A connection that passes every call to another and lets a test act after a
// statement ran (test code only): a process that dies mid-save, a result that
// another writer removes mid-read.

#include <functional>
#include <memory>

#include "store/connection.h"

namespace quintora::testkit {

class ForwardingConnection final : public store::Connection {
public:
    // after(sql) runs once each statement has run.
    ForwardingConnection(std::unique_ptr<store::Connection> inner,
                         std::function<void(std::string_view)> after)
        : inner_(std::move(inner)), after_(std::move(after)) {}

    std::string_view dialect() const override { return inner_->dialect(); }
    std::vector<store::Row> query(std::string_view sql,
                                  const std::vector<store::Value>& params = {}) override {
        auto rows = inner_->query(sql, params);
        after_(sql);
        return rows;
    }
    std::int64_t execute(std::string_view sql,
                         const std::vector<store::Value>& params = {}) override {
        auto n = inner_->execute(sql, params);
        after_(sql);
        return n;
    }
    void begin() override { inner_->begin(); }
    void commit() override { inner_->commit(); }
    void rollback() override { inner_->rollback(); }
    int schemaVersion() override { return inner_->schemaVersion(); }
    void setSchemaVersion(int v) override { inner_->setSchemaVersion(v); }

private:
    std::unique_ptr<store::Connection> inner_;
    std::function<void(std::string_view)> after_;
};

}  // namespace quintora::testkit
