/*
 * Turns what a finished module process printed, and how it ended, into the verdict stored in a
 * run. The output is split at the last line prefix: what follows is the sealed line to verify,
 * what precedes it is the module's own talk, used for failure texts. The line is verified even
 * when the process failed, so verified and error are set independently and a good run needs both
 * to be right. Failures of the process take precedence over a missing line, and that over stray
 * text.
 */
#include "runner/judge.h"

#include <string.h>

#include <sstream>

#include "result/text.h"
#include "result/verification.h"
#include "seal/line_format.h"

namespace quintora::runner {
namespace {

// Compared with everything printed before the line, newline included, so one extra character makes
// it stray text.
constexpr std::string_view kNoDevice = "clCreateContextFromType (-1)\n";
constexpr std::size_t kLongestText = 80;
// A sealed line is a few hundred bytes; of what follows a module's prefix this
// much is kept, which escaped (at most four bytes for one) stays within the
// document's bound for a line (result/bounds.h), so that any run can be stored.
constexpr std::size_t kLongestLine = 1024;

// The carriage return goes before the length is checked: 80 bytes stay whole, while 81 become at
// most 77 plus the dots.
std::string shortened(std::string line) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.size() <= kLongestText) return line;
    return std::string(result::cutAtCharacter(line, kLongestText - 3)) + "...";
}

std::string firstLine(std::string_view text) {
    std::size_t start = text.find_first_not_of("\n");
    if (start == std::string_view::npos) return {};
    text.remove_prefix(start);
    return shortened(std::string(text.substr(0, text.find('\n'))));
}

// Without a prefix rfind gives npos, and substr then returns the whole output.
std::string printedBeforeLine(const platform::ProcessResult& process) {
    return process.out.substr(0, process.out.rfind(seal::kLinePrefix));
}

// Why the process itself failed, before its line is looked at; empty if it did not.
std::string processFailure(const platform::ProcessResult& process, double limitSeconds) {
    using platform::Ending;
    std::ostringstream why;
    // How the process ended is looked at before its signal and status, so an overrun is reported
    // as one whatever signal ended it.
    switch (process.ending) {
        case Ending::timedOut:
            why << "did not finish within " << limitSeconds << " s (ended)";
            return why.str();
        case Ending::outputExceeded:
            return "wrote more output than allowed (ended)";
        case Ending::leftOpen:
            return "exited but left a process holding its output open (ended)";
        case Ending::stopped:
            return "stopped";
        case Ending::exited:
            break;
    }
    if (process.signal != 0) {
        // Null for a signal the C library has no name for; the number then stands alone. Signal 9
        // gives "killed by signal 9 (SIGKILL)".
        const char* name = ::sigabbrev_np(process.signal);
        return "killed by signal " + std::to_string(process.signal) +
               (name ? " (SIG" + std::string(name) + ")" : "");
    }
    if (process.exitStatus != 0) {
        std::string text = failureText(process);
        return "exit status " + std::to_string(process.exitStatus) +
               (text.empty() ? "" : ": " + text);
    }
    return {};
}

}  // namespace

std::string failureText(const platform::ProcessResult& process) {
    const std::string said = printedBeforeLine(process);
    std::istringstream lines(said);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("Error: ")) return shortened(line);
    }
    std::string text = firstLine(process.err);
    return text.empty() ? firstLine(said) : text;
}

void judge(const result::MeasurementSpec& spec, const platform::ProcessResult& process,
           const keys::KeyFile& keys, double timeLimitSeconds, result::Run& run) {
    const std::size_t start = process.out.rfind(seal::kLinePrefix);
    run.line = start == std::string::npos
                   ? std::string()
                   : std::string(result::cutAtCharacter(std::string_view(process.out).substr(start),
                                                        kLongestLine));
    // Cleared first, so that nothing from an earlier use of the run survives when there is no line
    // to verify.
    run.verified = false;
    run.values.clear();
    if (!run.line.empty()) result::verifyRun(spec, run, keys);
    std::string failure = processFailure(process, timeLimitSeconds);
    if (!failure.empty()) {
        run.error = failure;
        return;
    }
    if (run.line.empty()) {
        std::string text = failureText(process);
        run.error = "no sealed line" + (text.empty() ? "" : ": " + text);
        return;
    }
    // Whatever verifyRun left in run.error stands.
    if (!run.verified) return;
    const std::string said = printedBeforeLine(process);
    const bool noDevice =
        spec.module == seal::Module::gpu && said == kNoDevice && run.values.begin()->second == 0;
    // The run stays verified here; the error alone keeps it from being good.
    if (!said.empty() && !noDevice) run.error = "reported: " + firstLine(said);
}

bool foundNoDevice(const result::MeasurementSpec& spec, const result::Run& run) {
    // The empty error rules out a 0 that followed other text, and the check for values must
    // precede begin().
    return spec.module == seal::Module::gpu && run.verified && run.error.empty() &&
           !run.values.empty() && run.values.begin()->second == 0;
}

}  // namespace quintora::runner
