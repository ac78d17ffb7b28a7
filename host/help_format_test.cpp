/*
 * Checks the formatter in two ways: on the real command tree, where the help of the app and its
 * subcommands must stay within several widths, and on single entries, whose exact layout is
 * compared at width 40.
 */
#include "host/help_format.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/cli.h"
#include "host/command.h"

namespace quintora::host {
namespace {

// Counts bytes, not screen columns, and gives 0 for an empty text.
std::size_t widestLine(const std::string& text) {
    std::size_t most = 0;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) most = std::max(most, line.size());
    return most;
}

// Every command's help fits the width it is given, and says nothing only
// the library would (which option excludes which).
TEST(Help, EveryCommandsHelpFitsTheWidth) {
    std::istringstream in;
    std::ostringstream out, err;
    Context ctx{in, out, err};
    CLI::App app{"quintora: runs the Quintora measurement modules and checks their sealed lines",
                 "quintora"};
    addCommands(app, ctx);
    for (std::size_t width : {60, 80, 120}) {
        auto formatter = std::make_shared<HelpFormatter>(width);
        std::size_t widest = widestLine(formatter->make_help(&app, "quintora", {}));
        // Passing a filter that accepts everything lists the declared subcommands; without a
        // filter CLI11 would list those parsed, and nothing is parsed here.
        for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
            sub->formatter(formatter);
            const std::string help = formatter->make_help(sub, "quintora " + sub->get_name(),
                                                          CLI::AppFormatMode::Normal);
            EXPECT_LE(widestLine(help), width) << sub->get_name() << "\n" << help;
            EXPECT_EQ(help.find("Excludes"), std::string::npos) << help;
            if (sub->get_name() == "compare") {
                // A required vector positional shows its name, no kind, then the repeat mark and
                // REQUIRED.
                EXPECT_NE(help.find("  results ... REQUIRED"), std::string::npos) << help;
            }
            widest = std::max(widest, widestLine(help));
        }
        // The room is used: at 120 a description goes on past 80.
        EXPECT_GT(widest, width - 10) << width;
    }
}

TEST(Help, ADescriptionGoesOnBelowItsStartAndALongNameHasALineOfItsOwn) {
    // The name column is 40 / 3 = 13. "  --db FILE" takes 11 and is padded to 13; the 28
    // characters of the long option do not fit, so its text starts on the next line.
    const HelpFormatter at40(40);
    EXPECT_EQ(at40.entry("--db FILE", "database file, PATH or sqlite:PATH"),
              "  --db FILE  database file, PATH or\n"
              "             sqlite:PATH\n");
    EXPECT_EQ(at40.entry("--a-very-long-option VALUE", "its text"),
              "  --a-very-long-option VALUE\n"
              "             its text\n");
    EXPECT_EQ(at40.entry("--flag", ""), "  --flag\n");
}

}  // namespace
}  // namespace quintora::host
