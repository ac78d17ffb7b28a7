#include <iostream>

#include "host/cli.h"
#include "platform/stop_signals.h"

int main(int argc, char** argv) {
    // A reader that went away (`quintora run | head -1`) is a failed write,
    // reported at the end, not a death that loses what was measured.
    quintora::platform::ignoreBrokenPipes();
    return quintora::host::quintoraMain({argv + 1, argv + argc}, std::cin, std::cout, std::cerr);
}
