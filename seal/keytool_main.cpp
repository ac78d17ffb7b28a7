// quintora-keytool: the build's helper for key material.
//   generate FILE                  write a random development key file (mode 0600)
//   check FILE                     validate a key file
//   blocks FILE OUT SPEC...        write the XOR-split key blocks (SPEC: symbol=entry:size)
//   scan FILE BINARY...            fail if any key text occurs whole in a binary
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "seal/key_blocks.h"
#include "seal/keyfile.h"

namespace {

using quintora::keys::KeyFile;
using quintora::keys::KeyFileError;

void writeFile(const std::string& path, const std::string& text, bool exclusive) {
    // Exclusive creation never overwrites a key file that is already there.
    int flags = O_WRONLY | O_CREAT | (exclusive ? O_EXCL : O_TRUNC);
    int fd = ::open(path.c_str(), flags, 0600);
    if (fd < 0) throw KeyFileError("cannot create " + path);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            ::close(fd);
            throw KeyFileError("cannot write " + path);
        }
        done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) throw KeyFileError("cannot write " + path);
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
    if (args.size() >= 3 && args[0] == "blocks") {
        std::vector<quintora::keys::BlockSpec> specs;
        for (std::size_t i = 3; i < args.size(); ++i) {
            specs.push_back(quintora::keys::parseBlockSpec(args[i]));
        }
        writeFile(args[2], quintora::keys::blocksSource(KeyFile::read(args[1]), specs), false);
        return 0;
    }
    if (args.size() >= 2 && args[0] == "scan") {
        return scan(KeyFile::read(args[1]), {args.begin() + 2, args.end()});
    }
    std::cerr << "usage: quintora-keytool generate|check|blocks|scan FILE ...\n";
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
