/*
 * Hands the command line to runDiskModule and exits with its result.
 */
#include "disktest/driver.h"

int main(int argc, char** argv) {
    return quintora::disktest::runDiskModule(argc, argv);
}
