#pragma once
// How wide a table may be where it is shown.

#include <cstddef>
#include <optional>
#include <string>

namespace quintora::terminal {

// What is known of where a table goes.
struct Screen {
    bool terminal = false;                       // the stream is a terminal
    int columns = 0;                             // the terminal's width; 0 when it does not tell
    std::optional<std::string> columnsVariable;  // $COLUMNS, when set
    bool standardError = false;                  // the table goes to standard error
};

// The width to fit: the terminal's own, else a valid $COLUMNS, else 80 for a
// terminal or standard error (read by a person beside other output). None for
// a pipe or file on standard output: a program reading it gets the full table.
std::optional<std::size_t> fitWidth(const Screen& screen);

// The screen of a descriptor, asked of the system and the environment.
Screen screenOf(int fd);

}  // namespace quintora::terminal
