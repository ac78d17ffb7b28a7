// quintora-gpu CHECKSUM: single-precision GFLOPS of one graphics device, sealed.
#include <iostream>
#include <string>

#include "gpu/compute_meter.h"
#include "seal/output.h"

int main(int argc, char** argv) {
    quintora::gpu::ComputeMeter meter;
    if (argc != 2) {
        std::cout << "error";
        return 0;
    }
    std::string checksum(argv[1]);
    if (checksum.size() < 11 || checksum.size() > 99) {
        std::cout << "error";
        return 0;
    }
    double best = meter.runAll();
    quintora::Output::printOutput(quintora::gpu::scoreOf(best), checksum);
    return 0;
}
