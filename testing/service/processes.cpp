#include "testing/service/processes.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "platform/process.h"
#include "seal/line_format.h"
#include "service/protocol.h"
#include "testing/browser.h"
#include "testing/store/postgres_cluster.h"
#include "testing/support.h"

namespace quintora::service::testsupport {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The tests write to services that may answer early and close (a 413) while a
// request is still being sent: the write must fail with EPIPE rather than end
// the test process. Every test program that starts a service links this file;
// what it starts gets SIGPIPE back at its default (platform::spawn).
[[maybe_unused]] const bool kSigpipeIgnored = ::signal(SIGPIPE, SIG_IGN) != SIG_ERR;

std::string readAll(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Starts the program with both output streams in `logPath`, in the test's own
// environment: the extra entries replace inherited ones of the same name, so
// that a developer's XDG_DATA_HOME or OCL_ICD_VENDORS never reaches it. The
// child gets SIGKILL when the thread that started it ends, so that no service
// outlives a test that crashed.
platform::Child spawnLogged(const std::vector<std::string>& argv, const std::string& logPath,
                            const std::vector<std::string>& extraEnv = {}) {
    int log = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (log < 0) throw std::system_error(errno, std::generic_category(), "open " + logPath);
    platform::SpawnOptions options;
    options.out = log;
    options.err = log;
    options.extraEnv = extraEnv;
    options.endsWithStarter = true;
    try {
        platform::Child child = platform::spawn(argv, options);
        ::close(log);
        return child;
    } catch (...) {
        ::close(log);
        throw;
    }
}

// The rest of the first line of `log` that holds `words`, after them; "" when
// no whole line holds them yet.
std::string afterWords(const std::string& log, const std::string& words) {
    std::size_t at = log.find(words), end = log.find('\n', at);
    if (at == std::string::npos || end == std::string::npos) return "";
    return log.substr(at + words.size(), end - at - words.size());
}

std::string uniqueName(const std::string& dir, const std::string& stem) {
    static int serial = 0;
    return dir + "/" + stem + "-" + std::to_string(++serial);
}

}  // namespace

namespace {

std::vector<std::string> withServe(const std::vector<std::string>& args) {
    std::vector<std::string> all = {"serve"};
    all.insert(all.end(), args.begin(), args.end());
    return all;
}

}  // namespace

ServeProcess::ServeProcess(const std::vector<std::string>& args, const std::string& dir)
    : ServeProcess(testkit::programPath("quintora"), withServe(args), dir) {}

ServeProcess::ServeProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::string& dir)
    : logPath_(uniqueName(dir, "serve") + ".log") {
    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), args.begin(), args.end());
    argv.insert(argv.end(), {"--listen", "127.0.0.1:0"});
    child_ = spawnLogged(argv, logPath_);
    // Only a service that will never listen may take this long: a loaded machine
    // can make a migration on PostgreSQL slow.
    auto deadline = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::string log = readAll(logPath_);
        url_ = afterWords(log, "listening on ");
        if (!url_.empty()) return;
        if (child_.waitFor(5ms)) {
            throw std::runtime_error("quintora serve ended before listening: " + log);
        }
    }
    throw std::runtime_error("quintora serve did not listen within 120 s: " + output());
}

ServeProcess::~ServeProcess() {
    child_ = platform::Child();  // SIGKILL and reaped, before its log goes
    std::error_code ignored;
    fs::remove(logPath_, ignored);
}

int ServeProcess::terminate(std::chrono::seconds guard) {
    child_.signal(SIGTERM);
    if (auto exit = child_.waitFor(std::chrono::duration_cast<std::chrono::milliseconds>(guard))) {
        return exit->status;
    }
    kill();
    return -2;
}

void ServeProcess::kill() {
    child_ = platform::Child();  // SIGKILL and reaped
}

std::string ServeProcess::output() const {
    return readAll(logPath_);
}

std::string ServeProcess::urlAfter(const std::string& words) const {
    return afterWords(output(), words);
}

Finished runQuintora(const std::vector<std::string>& args, const std::string& dir,
                     const std::vector<std::string>& extraEnv) {
    std::vector<std::string> argv = {testkit::programPath("quintora")};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string log = uniqueName(dir, "quintora") + ".log";
    Finished f;
    // A run saves its result: into the test's folder, never the home directory.
    std::vector<std::string> env = extraEnv;
    env.push_back("XDG_DATA_HOME=" + dir + "/data");
    platform::Child child = spawnLogged(argv, log, env);
    // A command that should have ended but serves on is a failure, not a hang.
    if (std::optional<platform::Exit> exit = child.waitFor(120s)) f.status = exit->status;
    child = platform::Child();
    f.output = readAll(log);
    fs::remove(log);
    return f;
}

std::string freshDatabase(const std::string& backend, const testkit::ScratchDir& dir) {
    static int serial = 0;
    if (backend == "sqlite")
        return "sqlite:" + dir / ("results-" + std::to_string(++serial) + ".db");
    if (testkit::postgresBinDir().empty()) return "";
    return testkit::sharedCluster().newDatabase();
}

std::vector<std::string> testGpuEnvironment(const std::string& dir, int launchMicros) {
    std::string config = uniqueName(dir, "gpu-" + std::to_string(::getpid())) + ".conf";
    std::ofstream(config) << "platform Gpu\ndevice 4 20 1024 1073741824 Gpu\nlaunch_us "
                          << launchMicros << "\n";
    return {"OCL_ICD_VENDORS=" QUINTORA_TEST_ICD_VENDORS, "QUINTORA_TEST_ICD_CONFIG=" + config};
}

std::string gpuLine(const std::string& checksum, int launchMicros) {
    fs::create_directories(QUINTORA_TEST_TMP);
    platform::ProcessOptions options;
    options.extraEnv = testGpuEnvironment(QUINTORA_TEST_TMP, launchMicros);
    platform::ProcessResult r = testkit::runProgram("quintora-gpu", {checksum}, options);
    const std::string& config = options.extraEnv[1];
    fs::remove(config.substr(config.find('=') + 1));
    if (r.exitStatus != 0 || !r.out.starts_with(seal::kLinePrefix)) {
        throw std::runtime_error("quintora-gpu printed no line: " + r.out + r.err);
    }
    return r.out;
}

result::Document gpuDocument(const store::Challenge& challenge, int runs,
                             const std::string& processorModel, int launchMicros,
                             const std::string& graphicsDevice) {
    result::Document doc;
    doc.toolVersion = "4.0";
    doc.started = "2026-12-21T10:00:00Z";
    doc.finished = "2026-12-21T10:00:01Z";
    doc.machine = {{"hostname", "node-1"},
                   {"cpu_model", processorModel},
                   {"opencl_platforms",
                    {{{"name", "Test platform"},
                      {"version", "OpenCL 3.0"},
                      {"devices", {{{"name", graphicsDevice}, {"type", "gpu"}}}}}}}};
    result::Measurement m = result::emptyMeasurement(*result::findMeasurement("gpu"));
    for (int i = 0; i < runs; ++i) {
        result::Run r;
        r.index = i;
        r.checksum = runChecksum(challenge.nonce, "gpu", i);
        r.line = gpuLine(r.checksum, launchMicros);
        r.verified = true;  // what the runner would claim; the service checks it
        r.values = {{"score", 1}};
        m.runs.push_back(r);
    }
    result::summarizeRuns(m);
    doc.measurements.push_back(m);
    return doc;
}

Browser openInChromium(const std::string& url, const std::string& dir, int width) {
    if (!fs::exists(testkit::kChromium))
        throw std::runtime_error("Chromium is not installed (Debian: chromium)");
    std::string profile = uniqueName(dir, "chromium-profile");
    fs::create_directories(profile);
    Browser b;
    b.screenshot = uniqueName(dir, "page") + ".png";
    std::vector<std::string> common = testkit::headlessChromium(profile);
    // Nothing but this machine is reachable, whatever the page asked for.
    common.push_back("--host-resolver-rules=MAP * ~NOTFOUND, EXCLUDE 127.0.0.1");
    common.push_back("--window-size=" + std::to_string(width) + ",1800");
    platform::ProcessOptions options;
    options.extraEnv = testkit::browserEnvironment(profile);
    std::vector<std::string> dump = common;
    dump.insert(dump.end(), {"--dump-dom", url});
    b.dom = platform::runProcess(dump, options).out;
    std::vector<std::string> shot = common;
    shot.insert(shot.end(), {"--screenshot=" + b.screenshot, url});
    platform::ProcessResult r = platform::runProcess(shot, options);
    if (!fs::exists(b.screenshot)) throw std::runtime_error("no screenshot: " + r.err);
    fs::remove_all(profile);
    return b;
}

int connectTo(const std::string& url, const std::string& from) {
    int port = std::stoi(url.substr(url.rfind(':') + 1));
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "socket");
    if (!from.empty()) {
        sockaddr_in source{};
        source.sin_family = AF_INET;
        if (::inet_pton(AF_INET, from.c_str(), &source.sin_addr) != 1 ||
            ::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0) {
            int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), "bind to " + from);
        }
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        int error = errno;
        ::close(fd);
        throw std::system_error(error, std::generic_category(), "connect to " + url);
    }
    return fd;
}

}  // namespace quintora::service::testsupport
