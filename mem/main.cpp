/*
 * Hands the command line to the memory module and returns its status.
 */
#include "mem/driver.h"

int main(int argc, char** argv) {
    return quintora::mem::runMemoryModule(argc, argv);
}
