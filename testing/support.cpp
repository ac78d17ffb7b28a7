/*
 * Runs test code or built programs and hands back what they produced. Output of code in this
 * process is captured by swapping the buffer of std::cout, which all threads share; programs are
 * started through platform::runProcess with their path put before the arguments.
 */
#include "testing/support.h"

#include <chrono>
#include <iostream>
#include <sstream>

namespace quintora::testkit {
namespace {

class CoutRedirect {
public:
    explicit CoutRedirect(std::streambuf* to) : saved_(std::cout.rdbuf(to)) {}
    ~CoutRedirect() { std::cout.rdbuf(saved_); }
    CoutRedirect(const CoutRedirect&) = delete;
    CoutRedirect& operator=(const CoutRedirect&) = delete;

private:
    std::streambuf* saved_;
};

}  // namespace

const keys::KeyFile& buildKeys() {
    // Read on the first call only; a read that throws is tried again on the next.
    static const keys::KeyFile keys = keys::KeyFile::read(QUINTORA_TEST_KEYS);
    return keys;
}

std::string stdoutOf(const std::function<void()>& f) {
    std::ostringstream captured;
    {
        // Destroyed before captured, so std::cout is never left pointing at a dead buffer.
        CoutRedirect redirect(captured.rdbuf());
        f();
    }
    return captured.str();
}

double secondsOf(const std::function<void()>& f) {
    auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string programPath(const std::string& name) {
    return std::string(QUINTORA_BIN_DIR) + "/" + name;
}

platform::ProcessResult runRedirected(const std::string& name, const std::string& redirection,
                                      std::vector<std::string> args,
                                      const platform::ProcessOptions& options) {
    // The shell takes the path as $0 and the arguments as "$@", so neither needs quoting; only the
    // redirection is parsed as shell text. With exec the program replaces the shell.
    args.insert(args.begin(),
                {"/bin/sh", "-c", "exec \"$0\" \"$@\" " + redirection, programPath(name)});
    return platform::runProcess(args, options);
}

platform::ProcessResult runProgram(const std::string& name, std::vector<std::string> args,
                                   const platform::ProcessOptions& options) {
    args.insert(args.begin(), programPath(name));
    return platform::runProcess(args, options);
}

}  // namespace quintora::testkit
