/*
 * Passes the arguments after the program name and the standard streams to quintoraMain.
 */
#include <iostream>

#include "host/cli.h"

int main(int argc, char** argv) {
    return quintora::host::quintoraMain({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
}
