// Test code only: the sealing of a stand-in module. Prints the line the build's
// processor, memory or graphics module would print for the score and checksum,
// or (built as quintora-test-disk-sealer) the disk module for its speeds:
//   quintora-test-sealer cpu|mem|gpu SCORE CHECKSUM
//   quintora-test-disk-sealer disk WRITE|READ CHECKSUM
#include <cstdint>
#include <iostream>
#include <string>

#include "seal/disk_seal.h"
#include "seal/keyfile.h"
#include "seal/output.h"
#include "seal/secure_random.h"

int main(int argc, char** argv) {
    if (argc != 4) {
        std::cerr << "usage: quintora-test-sealer cpu|mem|gpu|disk SCORE CHECKSUM\n";
        return 2;
    }
    const std::string module = argv[1];
    const auto keys = quintora::keys::KeyFile::read(QUINTORA_TEST_KEYS);
    std::uint8_t seed[16];
    quintora::secureRandom(seed);
#ifdef QUINTORA_TEST_SEALS_DISK
    namespace seal = quintora::seal;
    const std::string speeds = argv[2];
    const double write = std::stod(speeds.substr(0, speeds.find('|')));
    const double read = std::stod(speeds.substr(speeds.find('|') + 1));
    const std::string field =
        seal::diskCipherField(seal::ValuesText(write, read), argv[3], keys.get("disk.salt"),
                              std::string(reinterpret_cast<const char*>(seed), sizeof seed));
    std::cout << seal::diskLine(
        field, seal::diskScoreCode(write, read, argv[3], keys.get("disk.score_salt")),
        seal::Hmac256Integrity(field, argv[3]));
#else
    const auto iv = quintora::seal::drawIv(seed[0] | seed[1] << 8 | seed[2] << 16 | 0u);
    std::cout << quintora::seal::sealedLine(std::stoull(argv[2]), argv[3],
                                            keys.get(module + ".salt"),
                                            keys.get(module + ".mac_key"), iv);
#endif
    return std::cout.flush() ? 0 : 1;
}
