/*
 * Runs the modules one after another and turns each one's output into a table row. runAll takes
 * the list from measurements, puts a fresh checksum into the arguments and hands the finished
 * process, with that same checksum, to judge, which checks the sealed line through verifyLine and
 * words the score. A row that is not ok makes the final status 1 but does not stop the rows after
 * it.
 */
#include "host/run.h"

#include <iomanip>
#include <ostream>

#include "seal/line_format.h"
#include "seal/secure_random.h"

namespace quintora::host {
namespace {

constexpr std::string_view kChecksumAlphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr std::size_t kChecksumLength = 32;
using seal::kLinePrefix;
constexpr std::string_view kNoGpu = "clCreateContextFromType (-1)\n";

std::string firstLine(const std::string& text) {
    std::string line = text.substr(0, text.find('\n'));
    // The result never exceeds 60 characters: a line of 61 becomes its first 57 and three dots.
    return line.size() > 60 ? line.substr(0, 57) + "..." : line;
}

std::string withUnit(Module module, const std::string& value) {
    switch (module) {
        case Module::cpu:
            return value;
        case Module::mem:
            return value + " MB/s";
        case Module::gpu:
            return value + " GFLOPS";
        case Module::disk: {
            std::size_t bar = value.find('|');
            // Both speeds come in one value: "120|95" becomes "write 120 MB/s, read 95 MB/s".
            return "write " + value.substr(0, bar) + " MB/s, read " + value.substr(bar + 1) +
                   " MB/s";
        }
    }
    return value;
}

std::vector<std::string> argsFor(const Measurement& m, const std::string& checksum) {
    std::vector<std::string> argv = {m.program};
    // Only an argument that equals the placeholder is replaced; one that merely contains it is
    // passed on unchanged.
    for (const auto& a : m.args) argv.push_back(a == "{checksum}" ? checksum : a);
    return argv;
}

}  // namespace

std::vector<Measurement> measurements(const RunSettings& settings) {
    const std::string threads = std::to_string(settings.threads);
    auto cpu = [&](std::string test, std::string number) {
        return Measurement{Module::cpu,
                           "quintora-cpu",
                           std::move(test),
                           {"-t", std::move(number), "-s", threads, "-c", "{checksum}"}};
    };
    return {
        cpu("floating point", "0"),
        cpu("integer", "1"),
        cpu("MD5", "2"),
        cpu("Argon2id", "3"),
        {Module::mem, "quintora-mem", "bandwidth", {"{checksum}"}},
        {Module::disk,
         "quintora-disk",
         "write|read",
         {"-p", settings.diskPath, "-c", "{checksum}"}},
        {Module::gpu, "quintora-gpu", "single precision", {"{checksum}"}},
    };
}

Outcome judge(Module module, const ProcessResult& result, std::string_view checksum,
              const keys::KeyFile& keys) {
    const std::string& out = result.out;
    // The last prefix counts, so anything before it, an earlier sealed line included, is taken as
    // what the module said.
    std::size_t start = out.rfind(kLinePrefix);
    // What the module said besides a sealed line explains a failure best.
    std::string said = firstLine(out.substr(0, start));
    if (said.empty()) said = firstLine(result.err);
    if (result.signal != 0)
        return {"failed (killed by signal " + std::to_string(result.signal) + ")"};
    // Exit status 0 is not enough: a module that printed no sealed line ends here as "failed
    // (status 0)".
    if (result.exitStatus != 0 || start == std::string::npos) {
        return {"failed (status " + std::to_string(result.exitStatus) +
                (said.empty() ? "" : ": " + said) + ")"};
    }
    Verdict v = verifyLine(module, std::string_view(out).substr(start), checksum, keys);
    if (!v.accepted) return {"rejected: " + v.reason};
    if (start == 0) return {withUnit(module, v.value), true, true};
    // Needs exactly this text and a sealed 0. Other text before the line leads to the last return,
    // verified but not ok: the row says yes, yet runAll returns 1.
    if (module == Module::gpu && out.substr(0, start) == kNoGpu && v.value == "0") {
        return {"no GPU", true, true};
    }
    return {withUnit(module, v.value) + " (reported: " + said + ")", true, false};
}

int runAll(const RunSettings& settings, const keys::KeyFile& keys, std::ostream& out) {
    out << std::left << std::setw(8) << "module" << std::setw(18) << "test" << std::setw(40)
        << "score"
        << "verified\n";
    bool allGood = true;
    int started = 0;
    for (const Measurement& m : measurements(settings)) {
        std::filesystem::path binary = settings.moduleDir / m.program;
        // An absent program gets no row and is no failure in itself; the status suffers only when
        // none was started.
        if (!std::filesystem::exists(binary)) continue;
        ++started;
        // Flushed before the module starts, so that the row's beginning shows while it runs.
        out << std::setw(8) << moduleName(m.module) << std::setw(18) << m.test << std::flush;

        const std::string checksum = randomText(kChecksumLength, kChecksumAlphabet);
        std::vector<std::string> argv = argsFor(m, checksum);
        // Replaces the bare program name from argsFor with the path just found to exist.
        argv[0] = binary.string();
        Outcome o = judge(m.module, runProcess(argv), checksum, keys);
        out << std::setw(40) << o.score << (o.verified ? "yes" : "no") << "\n" << std::flush;
        allGood = allGood && o.ok;
    }
    if (started == 0) out << "no module found in " << settings.moduleDir.string() << "\n";
    return allGood && started > 0 ? 0 : 1;
}

}  // namespace quintora::host
