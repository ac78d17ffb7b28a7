// quintora-keytool: the build's helper for key material.
//   generate FILE                  write a random development key file (mode 0600)
//   check FILE                     validate a key file
//   blocks FILE OUT MODULE         write the XOR-split key blocks of the module's entries
//   scan FILE BINARY...            fail if any key text occurs whole in a binary
//   modules                        list the modules of the key table, as a CMake list
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/io.h"
#include "seal/key_blocks.h"
#include "seal/keyfile.h"

namespace {

using quintora::keys::KeyFile;
using quintora::keys::KeyFileError;

void writeFile(const std::string& path, const std::string& text, bool exclusive) {
    // Exclusive creation never overwrites a key file that is already there.
    int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    int fd = quintora::platform::retryOnEintr([&] { return ::open(path.c_str(), flags, 0600); });
    if (fd < 0) throw KeyFileError("cannot create " + path + ": " + std::strerror(errno));
    int error = quintora::platform::writeAll(fd, text);
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error != 0) throw KeyFileError("cannot write " + path + ": " + std::strerror(error));
}

std::string readBinary(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw KeyFileError("cannot open " + path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

int scan(const KeyFile& keys, const std::vector<std::string>& binaries) {
    for (const auto& [name, text] : keys.entries()) {
        if (text.size() < quintora::keys::kShortestScannedText) {
            std::cout << "key entry '" << name << "' is too short to scan for\n";
        }
    }
    int found = 0;
    for (const auto& path : binaries) {
        for (const auto& entry : quintora::keys::textsFoundIn(keys, readBinary(path))) {
            std::cerr << path << ": holds the text of key entry '" << entry << "'\n";
            ++found;
        }
    }
    if (found == 0) std::cout << "no key text in " << binaries.size() << " binaries\n";
    return found == 0 ? 0 : 1;
}

int run(const std::vector<std::string>& args) {
    if (args.size() >= 2 && args[0] == "generate") {
        writeFile(args[1], quintora::keys::randomKeyFileText(), true);
        return 0;
    }
    if (args.size() == 2 && args[0] == "check") {
        KeyFile::read(args[1]);
        return 0;
    }
    if (args.size() == 4 && args[0] == "blocks") {
        auto module = quintora::seal::moduleByName(args[3]);
        if (!module) throw KeyFileError("no module '" + args[3] + "' in the key table");
        const auto blocks = quintora::keys::moduleBlocks(KeyFile::read(args[1]), *module);
        writeFile(args[2], quintora::keys::blocksSource(blocks), false);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "scan") {
        return scan(KeyFile::read(args[1]), {args.begin() + 2, args.end()});
    }
    if (args.size() == 1 && args[0] == "modules") {
        std::string list;
        for (auto name : quintora::seal::kModuleNames)
            list += (list.empty() ? "" : ";") + std::string(name);
        std::cout << list << "\n";
        return 0;
    }
    std::cerr << "usage: quintora-keytool generate|check|blocks|scan FILE ... | modules\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        return run({argv + 1, argv + argc});
    } catch (const std::exception& e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
}
