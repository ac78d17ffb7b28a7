// Test program: one small disk run in DIR that stops between its phases, with
// its file in place, and prints that file's name; a test then signals it. A run
// that outlives the signal goes on and exits 0.
#include <unistd.h>

#include <cstdio>

#include "disktest/measurement.h"

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    quintora::disktest::Seam seam;
    seam.betweenPhases = [](const std::string& name) {
        std::printf("%s\n", name.c_str());
        std::fflush(stdout);
        pause();
    };
    return quintora::disktest::measure(argv[1], 8 * 4096, seam).speeds ? 0 : 1;
}
