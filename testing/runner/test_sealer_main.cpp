// Test code only: the sealing of a stand-in module. Prints the line the build's
// processor, memory or graphics module would print for the score and checksum:
//   quintora-test-sealer cpu|mem|gpu SCORE CHECKSUM
#include <cstdint>
#include <iostream>
#include <string>

#include "seal/keyfile.h"
#include "seal/output.h"
#include "seal/secure_random.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quintora-test-sealer cpu|mem|gpu SCORE CHECKSUM\n";
        return 2;
    }
    const std::string module = argv[1];
    const auto keys = quintora::keys::KeyFile::read(QUINTORA_TEST_KEYS);
    std::uint8_t seed[4];
    quintora::secureRandom(seed);
    const auto iv = quintora::seal::drawIv(seed[0] | seed[1] << 8 | seed[2] << 16 | 0u);
    std::cout << quintora::seal::sealedLine(std::stoull(argv[2]), argv[3],
                                            keys.get(module + ".salt"),
                                            keys.get(module + ".mac_key"), iv);
    return std::cout.flush() ? 0 : 1;
}
