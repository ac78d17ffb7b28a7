#pragma once
// Real processes for the service's end-to-end tests (test code only): the
// build's `quintora serve` on 127.0.0.1 and a free port, the graphics module on
// the test OpenCL platform for genuine lines in milliseconds, a database of
// each backend, and headless Chromium. Everything started is stopped and
// removed on every path: processes die with the test process that started them.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "platform/process.h"
#include "result/model.h"
#include "store/store.h"
#include "testing/scratch.h"

namespace quintora::service::testsupport {

// `quintora serve ARGS... --listen 127.0.0.1:0`, its output in a file of `dir`.
class ServeProcess {
public:
    // Returns once the service prints the address it listens on; throws with
    // its output when it exits first or has not listened after two minutes.
    ServeProcess(const std::vector<std::string>& args, const std::string& dir);
    // PROGRAM ARGS... --listen 127.0.0.1:0, for another server program that
    // prints the same line.
    ServeProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::string& dir);
    ~ServeProcess();  // SIGKILL when still running
    ServeProcess(const ServeProcess&) = delete;
    ServeProcess& operator=(const ServeProcess&) = delete;

    const std::string& url() const { return url_; }  // http://127.0.0.1:PORT
    pid_t pid() const { return child_.pid(); }
    // Sends SIGTERM and waits; the exit status, -1 for a death by signal, or
    // -2 when it still runs after `guard` (it is killed then).
    int terminate(std::chrono::seconds guard = std::chrono::seconds(60));
    // Sends SIGKILL and reaps it.
    void kill();
    std::string output() const;  // stdout and stderr so far
    // What its output names after these words ("serving /metrics on "), up to
    // the line's end; "" when no line does. The service logs its other
    // listeners before "listening on", so they are there once it is started.
    std::string urlAfter(const std::string& words) const;

private:
    std::string logPath_, url_;
    platform::Child child_;
};

// Runs `quintora ARGS...` the way ServeProcess starts it and waits for it to end;
// after two minutes it is killed and the status is -1.
struct Finished {
    int status = -1;
    std::string output;
};
Finished runQuintora(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& extraEnv = {});

// The environment that puts quintora-gpu on the test OpenCL platform, with one
// simulated GPU whose kernel takes launchMicros (the config file is written in dir).
// A TCP connection to the service at `url` (http://127.0.0.1:PORT), for tests
// that write requests by hand, from the IPv4 address `from` (another of
// 127.0.0.0/8, for a second client) or the kernel's choice; throws when it
// cannot connect.
int connectTo(const std::string& url, const std::string& from = "");

std::vector<std::string> testGpuEnvironment(const std::string& dir, int launchMicros = 100);

// A fresh database of the backend: "sqlite" (a file in `dir`) or
// "postgresql" (a new database of this process's throwaway cluster). Empty
// when PostgreSQL is not installed.
std::string freshDatabase(const std::string& backend, const testkit::ScratchDir& dir);

// What quintora-gpu prints on the test platform for this checksum; launchMicros
// sets the simulated kernel time, so the score (GFLOPS) falls as it grows.
std::string gpuLine(const std::string& checksum, int launchMicros = 100);

// A document as the runner writes it, for `runs` gpu runs with genuine lines
// under the challenge's checksums, measured on the named graphics device.
result::Document gpuDocument(const store::Challenge& challenge, int runs,
                             const std::string& processorModel = "Test CPU 3000",
                             int launchMicros = 100,
                             const std::string& graphicsDevice = "Test GPU 500");

// Headless Chromium on a page of 127.0.0.1, in a fresh profile under `dir`.
struct Browser {
    std::string dom;         // --dump-dom
    std::string screenshot;  // path of the PNG it took
};
Browser openInChromium(const std::string& url, const std::string& dir, int width = 1280);

}  // namespace quintora::service::testsupport
