#pragma once
// A throwaway PostgreSQL cluster for tests (test code only): Debian's initdb and
// pg_ctl, run as the postgres user when the tests run as root, in a directory of
// the build's test-tmp, on a free port of 127.0.0.1 and a socket directory of
// its own. The object stops and removes it; a watchdog process does the same
// when the test process ends any other way (a crash, a kill).

#include <memory>
#include <string>

namespace quintora::testkit {

// The directory that holds initdb and pg_ctl, or "" when PostgreSQL's server
// binaries are not installed (tests skip then, saying so).
std::string postgresBinDir();

class PostgresCluster {
public:
    // Tests skip the flush to disk; a benchmark of durable writes wants it.
    enum class Durability { none, fsync };
    // Creates and starts the cluster; throws std::runtime_error naming the step
    // that failed, with the server's log.
    explicit PostgresCluster(Durability durability = Durability::none);
    ~PostgresCluster();
    PostgresCluster(const PostgresCluster&) = delete;
    PostgresCluster& operator=(const PostgresCluster&) = delete;

    // The URL of a new, empty database of the cluster.
    std::string newDatabase();
    std::string url(const std::string& database) const;
    // Stops the server, ending every connection, and starts it again on the same port.
    void restart();

private:
    struct State;
    std::unique_ptr<State> state_;
};

// One cluster per test process, started on first use and removed at exit.
PostgresCluster& sharedCluster();

}  // namespace quintora::testkit
