/*
 * Starts the processor module with the default durations and library calls.
 */
#include "cpu/driver.h"

int main(int argc, char** argv) {
    return quintora::cpu::runProcessorModule(argc, argv);
}
