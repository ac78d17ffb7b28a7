/*
 * Turns the command line into one benchmark run and an exit status. The parsed test number selects
 * a test object, which is built from the thread count, checksum and seam values and prints its own
 * sealed line. An exception on the way becomes the text "test error" instead, and both paths end
 * in the same final output check.
 */
#include "cpu/driver.h"

#include <tclap/CmdLine.h>

#include <cstdint>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cpu/argon2_hashing.h"
#include "cpu/floating_point.h"
#include "cpu/integer.h"
#include "cpu/md5_hashing.h"
#include "platform/io.h"

namespace quintora::cpu {
namespace {

constexpr const char* kMessage =
    "Quintora processor module. Copyright (C) the Quintora developers.\n"
    "See license/documentation for more information.\n"
    "\n"
    "This program is not designed to be run directly.\n"
    "Please use quintora.exe for the command line interface.";

void dispatch(std::int32_t test, std::int32_t threads, const std::string& checksum,
              const RunSeam& seam) {
    // Unsigned, so that negative test numbers fall to the default.
    switch (static_cast<std::uint32_t>(test)) {
        // Constructing the temporary is the whole run, so nothing is called on it afterwards.
        case 0:
            FloatTest{threads, checksum, seam.chainSeconds};
            break;
        case 1:
            IntTest{threads, checksum, seam.chainSeconds};
            break;
        case 2:
            MD5HashTest{checksum};
            break;
        case 3:
            ArgonHashTest{threads, checksum, seam.argon};
            break;
        default:
            throw std::invalid_argument("no such test");
    }
}

}  // namespace

int runProcessorModule(int argc, char** argv, const RunSeam& seam) {
    try {
        TCLAP::CmdLine cmd(kMessage, ' ', "4.0", true);
        // Both numbers are required, so their default 0 never reaches dispatch. Test 2 needs -s as
        // well, although it ignores the thread count.
        TCLAP::ValueArg<std::int32_t> test("t", "test", "Test to run", true, 0, "int");
        TCLAP::ValueArg<std::int32_t> threads("s", "threads", "Number of threads to spawn", true, 0,
                                              "int");
        TCLAP::ValueArg<std::string> checksum(
            "c", "checksum", "(optional)  Used by Quintora, undocumented", false, "0", "string");
        cmd.add(test);
        cmd.add(threads);
        cmd.add(checksum);
        cmd.parse(argc, argv);
        dispatch(test.getValue(), threads.getValue(), checksum.getValue(), seam);
    } catch (...) {
        // No flush here: finishResult flushes and reports why a write failed.
        std::cout << "test error\n";
    }
    // Reached after a test error too, which therefore still exits with 0 if its text could be
    // written.
    return platform::finishResult("quintora-cpu", std::cerr);
}

}  // namespace quintora::cpu
