// A test-only program that saves results through the store library as a
// quintora process would, for the tests that need a second process:
//   store-test-writer DB crash-after TABLE      saves a result and dies by SIGKILL
//                                              after its rows of TABLE, mid-transaction
//   store-test-writer DB save-many COUNT LABEL DIR
//                                              creates DIR/LABEL.ready, waits for DIR/go,
//                                              then saves COUNT results from host LABEL-i

#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>

#include "store/store.h"
#include "testing/compare/fixture.h"
#include "testing/store/forwarding_connection.h"

namespace {

using namespace quintora;

result::Document documentFrom(const std::string& host) {
    return compare::fixture::documentOf(host, {100, 110, 105}, {200, 190, 210},
                                        {{500, 900}, {510, 910}});
}

int saveMany(const std::string& db, int count, const std::string& label,
             const std::filesystem::path& dir) {
    std::ofstream(dir / (label + ".ready")).close();
    // The other writer gets the same signal, so both open and save at once.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(dir / "go")) {
        if (std::chrono::steady_clock::now() > deadline) {
            std::cerr << "store-test-writer: no go signal\n";
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    store::Store s(store::openSqlite(db));
    for (int i = 0; i < count; ++i) s.save(documentFrom(label + "-" + std::to_string(i)));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 3 && args[1] == "crash-after") {
            // Nothing of the save can run after its rows of the table are written.
            const std::string insert = "INSERT INTO " + args[2] + " ";
            store::Store s(std::make_unique<testkit::ForwardingConnection>(
                store::openSqlite(args[0]), [&insert](std::string_view sql) {
                    if (sql.starts_with(insert)) ::raise(SIGKILL);
                }));
            s.save(documentFrom("crashed"));
            std::cerr << "store-test-writer: saved without dying\n";
            return 1;
        }
        if (args.size() == 5 && args[1] == "save-many") {
            return saveMany(args[0], std::stoi(args[2]), args[3], args[4]);
        }
        std::cerr
            << "usage: store-test-writer DB crash-after TABLE | DB save-many COUNT LABEL DIR\n";
        return 2;
    } catch (const std::exception& e) {
        std::cerr << "store-test-writer: " << e.what() << "\n";
        return 1;
    }
}
