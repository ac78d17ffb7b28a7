#pragma once
// What the system tells about a terminal on a descriptor.

namespace quintora::platform {

// Whether the descriptor is a terminal.
bool isTerminal(int fd);

// The terminal's width in columns (TIOCGWINSZ); 0 when fd is no terminal or
// the terminal does not tell.
int terminalColumns(int fd);

}  // namespace quintora::platform
