/*
 * Decides how many columns printed output may take: screenOf gathers the facts about a descriptor,
 * and fitWidth chooses from them without asking the system, so it can be tested with plain values.
 */
#include "terminal/width.h"

#include <unistd.h>

#include <charconv>
#include <cstdlib>

#include "platform/terminal.h"

namespace quintora::terminal {
namespace {

std::optional<std::size_t> columnsOf(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    int value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // The whole text must be a positive int: "100x", "-5", an empty string and a number too large
    // for int all count as no width.
    if (error != std::errc() || end != text->data() + text->size() || value <= 0) {
        return std::nullopt;
    }
    return static_cast<std::size_t>(value);
}

}  // namespace

std::optional<std::size_t> fitWidth(const Screen& screen) {
    if (screen.terminal && screen.columns > 0) return static_cast<std::size_t>(screen.columns);
    if (!screen.terminal && !screen.standardError) return std::nullopt;
    // 80: what a terminal that tells nothing has always been assumed to be.
    return columnsOf(screen.columnsVariable).value_or(std::size_t{80});
}

Screen screenOf(int fd) {
    Screen screen;
    screen.terminal = platform::isTerminal(fd);
    // The width is asked for only when the descriptor is a terminal.
    screen.columns = screen.terminal ? platform::terminalColumns(fd) : 0;
    if (const char* columns = std::getenv("COLUMNS")) screen.columnsVariable = columns;
    screen.standardError = fd == STDERR_FILENO;
    return screen;
}

}  // namespace quintora::terminal
