// quintora-gpu CHECKSUM: single-precision GFLOPS of one graphics device, sealed.
#include "gpu/driver.h"

int main(int argc, char** argv) {
    return quintora::gpu::runGraphicsModule(argc, argv);
}
