/*
 * Takes the disk module from its command line to its sealed result: the arguments are parsed into
 * opts, RunTest measures at opts.Path, and both speeds are sealed with the checksum and written to
 * standard output. A failed parse, seal or write ends in a nonzero status.
 */
#include "disktest/driver.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <iostream>
#include <vector>

#include "disktest/measurement.h"
#include "platform/io.h"
#include "seal/secure_random.h"

namespace quintora::disktest {

bool parseCommandLine(std::span<const std::string> args, std::string_view programName,
                      Options& into, std::ostream& out, std::ostream& err) {
    if (parseOptions(args, programName, into, out, err)) return true;
    out << kNotice << '\n';
    return false;
}

int writeSealedLine(double writeSpeed, double readSpeed, const std::string& checksum, int fd,
                    std::ostream& err, seal::IvSource ivSource) {
    std::string line;
    try {
        // The field has to exist first, since the integrity HMAC is computed over it. The random
        // source is used here too, and if it throws, nothing has been written yet.
        const std::string field =
            seal::OutputResult(seal::ValuesText(writeSpeed, readSpeed), checksum, ivSource);
        line = seal::diskLine(field, seal::Hmac256(writeSpeed, readSpeed, checksum),
                              seal::Hmac256Integrity(field, checksum));
    } catch (const std::exception& e) {
        err << "quintora-disk: cannot seal the result: " << e.what() << '\n';
        return 1;
    }
    const int error = platform::writeAll(fd, line);
    return error == 0 ? 0 : platform::resultWriteFailed("quintora-disk", err, error);
}

int runDiskModule(int argc, char** argv) {
    // An empty argv (argc 0) is allowed for: no program name is skipped then, and a fixed one is
    // used below.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    std::string_view program = argc > 0 ? argv[0] : "quintora-disk";
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
    program = program.substr(program.rfind('/') + 1);
    if (!parseCommandLine(args, program, opts, std::cout, std::cerr)) {
        std::cout.flush();
        return 1;
    }
    // Past a file size limit (ulimit -f) the write fails with EFBIG and takes
    // the failure path that removes the file, instead of a silent death.
    ::signal(SIGXFSZ, SIG_IGN);
    const Speeds speeds = RunTest(opts.Path, kTestSize);
    return writeSealedLine(speeds.write, speeds.read, opts.Checksum, STDOUT_FILENO, std::cerr,
                           secureRandom);
}

}  // namespace quintora::disktest
