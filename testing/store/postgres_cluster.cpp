#include "testing/store/postgres_cluster.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

#include "platform/linux.h"
#include "platform/process.h"
#include "store/connection.h"
#include "testing/daemon.h"
#include "testing/scratch.h"

namespace quintora::testkit {
namespace {

namespace fs = std::filesystem;

// libpq, pg_ctl and the server take PG* variables for whatever a command or a
// connection text leaves out: the caller's environment must not reach the
// tests' clusters. Cleared before main, while the process has one thread.
[[maybe_unused]] const bool pgEnvironmentCleared = [] {
    std::vector<std::string> names;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, "PG", 2) == 0)
            names.emplace_back(*entry, std::strcspn(*entry, "="));
    }
    for (const std::string& name : names) ::unsetenv(name.c_str());
    return true;
}();

// Starts `sh` that waits for the end of this process (its stdin, a pipe whose
// other end only this process holds, reaches end of file) and then runs the
// stop command and removes the directory. In a session of its own, so that a
// signal to this process group does not take it along.
platform::Child startWatchdog(const std::vector<std::string>& stop, const fs::path& dir,
                              int& writeEnd) {
    int fd[2];
    if (platform::closeOnExecPipe(fd) != 0)
        throw std::system_error(errno, std::generic_category(), "pipe2");
    std::vector<std::string> argv = {
        "/bin/sh", "-c", "cat >/dev/null; \"$@\" >/dev/null 2>&1; rm -rf -- \"$0\"", dir.string()};
    argv.insert(argv.end(), stop.begin(), stop.end());
    platform::SpawnOptions options;
    options.in = fd[0];
    options.ownSession = true;
    try {
        platform::Child watchdog = platform::spawn(argv, options);
        ::close(fd[0]);
        writeEnd = fd[1];
        return watchdog;
    } catch (...) {
        ::close(fd[0]);
        ::close(fd[1]);
        throw;
    }
}

}  // namespace

std::string postgresBinDir() {
    const fs::path root = "/usr/lib/postgresql";
    std::error_code ec;
    std::string best;
    int bestVersion = -1;
    for (const auto& entry : fs::directory_iterator(root, ec)) {
        fs::path bin = entry.path() / "bin";
        if (!fs::exists(bin / "initdb") || !fs::exists(bin / "pg_ctl")) continue;
        int version = std::atoi(entry.path().filename().c_str());
        if (version > bestVersion) {
            bestVersion = version;
            best = bin.string();
        }
    }
    return best;
}

struct PostgresCluster::State {
    fs::path dir;
    std::string bin;
    std::vector<std::string> asOwner;  // the prefix that runs a command as the cluster's owner
    int port = 0;
    platform::Child watchdog;
    int watchdogPipe = -1;
    int databases = 0;
    bool fsync = false;

    fs::path data() const { return dir / "data"; }

    platform::ProcessResult run(std::vector<std::string> argv) const {
        argv.insert(argv.begin(), asOwner.begin(), asOwner.end());
        return platform::runProcess(argv);
    }
    std::vector<std::string> stopCommand() const {
        std::vector<std::string> argv = asOwner;
        for (std::string a :
             {bin + "/pg_ctl", std::string("stop"), std::string("-D"), data().string(),
              std::string("-m"), std::string("immediate"), std::string("-w")}) {
            argv.push_back(a);
        }
        return argv;
    }
    void fail(const std::string& step, const platform::ProcessResult& r) const {
        throw std::runtime_error("PostgreSQL test cluster: " + step + " failed (status " +
                                 std::to_string(r.exitStatus) + "): " + r.err + r.out +
                                 contentOf((dir / "log").string()));
    }
    void start();
    void waitUntilReady() const;
    void stop();
};

void PostgresCluster::State::start() {
    platform::ProcessResult r = run({bin + "/initdb", "-D", data().string(), "-A", "trust", "-U",
                                     "postgres", "-E", "UTF8", "--locale=C", "-N"});
    if (r.exitStatus != 0) fail("initdb", r);
    // A port picked just before can be taken by the time the server binds it.
    for (int attempt = 0; attempt < 5; ++attempt) {
        port = freePort("127.0.0.1");
        // Durability is not what the tests examine; without fsync they stay fast.
        std::string options = "-p " + std::to_string(port) + " -k '" + dir.string() +
                              "' -c listen_addresses=127.0.0.1 -c max_connections=200" +
                              (fsync ? "" : " -c fsync=off -c full_page_writes=off");
        // The time limits here only tell a failed start from a slow one: a loaded
        // machine may take long to start thirteen clusters at once.
        r = run({bin + "/pg_ctl", "start", "-D", data().string(), "-l", (dir / "log").string(),
                 "-w", "-t", "240", "-o", options});
        if (r.exitStatus == 0) return waitUntilReady();
        if (contentOf((dir / "log").string()).find("could not bind") == std::string::npos) break;
    }
    fail("pg_ctl start", r);
}

// pg_ctl's wait ends when the server says it is ready; a test's first
// connection must not meet "the database system is starting up" either.
void PostgresCluster::State::waitUntilReady() const {
    const std::string url = "postgresql://postgres@127.0.0.1:" + std::to_string(port) + "/postgres";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(4);
    while (true) {
        try {
            store::openPostgres(url);
            return;
        } catch (const store::StoreError& e) {
            if (std::chrono::steady_clock::now() > deadline) {
                throw std::runtime_error(std::string("PostgreSQL test cluster: not ready: ") +
                                         e.what() + "\n" + contentOf((dir / "log").string()));
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PostgresCluster::State::stop() {
    if (fs::exists(data() / "postmaster.pid")) platform::runProcess(stopCommand());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    if (watchdogPipe >= 0) ::close(watchdogPipe);
    watchdogPipe = -1;
    if (watchdog.running()) watchdog.wait();
}

PostgresCluster::PostgresCluster(Durability durability) : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.fsync = durability == Durability::fsync;
    s.bin = postgresBinDir();
    if (s.bin.empty()) throw std::runtime_error("PostgreSQL's server binaries are not installed");
    fs::create_directories(QUINTORA_TEST_TMP);
    std::string pattern = std::string(QUINTORA_TEST_TMP) + "/pg.XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr) {
        throw std::system_error(errno, std::generic_category(), "mkdtemp " + pattern);
    }
    s.dir = pattern;
    // The server refuses to run as root; as root, the cluster belongs to postgres.
    if (::geteuid() == 0) {
        const passwd* pw = ::getpwnam("postgres");
        if (pw == nullptr || ::chown(s.dir.c_str(), pw->pw_uid, pw->pw_gid) != 0) {
            fs::remove_all(s.dir);
            throw std::runtime_error("PostgreSQL test cluster: no postgres user to run it as");
        }
        s.asOwner = {"/usr/sbin/runuser", "-u", "postgres", "--"};
    }
    try {
        s.watchdog = startWatchdog(s.stopCommand(), s.dir, s.watchdogPipe);
        s.start();
    } catch (...) {
        s.stop();
        throw;
    }
}

PostgresCluster::~PostgresCluster() {
    state_->stop();
}

std::string PostgresCluster::url(const std::string& database) const {
    return "postgresql://postgres@127.0.0.1:" + std::to_string(state_->port) + "/" + database;
}

void PostgresCluster::restart() {
    State& s = *state_;
    // pg_ctl restart starts the server with the options it was last started with.
    platform::ProcessResult r = s.run({s.bin + "/pg_ctl", "restart", "-D", s.data().string(), "-l",
                                       (s.dir / "log").string(), "-m", "fast", "-w", "-t", "240"});
    if (r.exitStatus != 0) s.fail("pg_ctl restart", r);
    s.waitUntilReady();
}

std::string PostgresCluster::newDatabase() {
    std::string name = "quintora_test_" + std::to_string(++state_->databases);
    store::openPostgres(url("postgres"))->execute("CREATE DATABASE " + name);
    return url(name);
}

PostgresCluster& sharedCluster() {
    static PostgresCluster cluster;
    return cluster;
}

}  // namespace quintora::testkit
