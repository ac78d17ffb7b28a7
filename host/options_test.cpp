/*
 * Checks option rows from declaration to parsing: the default that helpOf writes for the kinds of
 * bound value, what addOptions sets on the CLI11 option, and which arguments that option then
 * accepts. Rows are bound to local variables, whose starting values are the expected defaults. The
 * last tests cover the row that is refused and the two shared rows for keys and database.
 */
#include "host/options.h"

#include <gtest/gtest.h>

#include "host/usage.h"

namespace quintora::host {
namespace {

// What a row renders into: the default its help shows comes from the value
// it is bound to, one way for every kind of value.
TEST(OptionTable, TheHelpShowsTheBoundValueAsItsDefault) {
    // These starting values are what the cases below expect to read in the help, so changing one
    // means changing its expected text.
    int count = 20;
    unsigned threads = 4;
    std::int64_t seconds = 1800;
    // 1 << 20 is 1048576, shown in full.
    std::size_t bytes = 1 << 20;
    // 0.1 and 1e6 test the number format: 17 digits would show 0.10000000000000001, and plain %g
    // would show 1e+06.
    double fraction = 0.1, rate = 16384, big = 1e6;
    // An empty string, like an empty optional or vector, must add no "(default: ...)" at all.
    std::string text = "auto", empty;
    std::filesystem::path dir = ".";
    std::optional<int> none, some = 3;
    std::optional<std::string> unnamed;
    std::vector<std::string> many, two = {"a", "b"};
    bool flag = false;
    const struct Case {
        OptionRow row;
        std::string help;
    } cases[] = {
        {{"--n", "N", "at most", &count}, "at most (default: 20)"},
        {{"--n", "N", "threads", &threads}, "threads (default: 4)"},
        {{"--n", "N", "ttl", &seconds}, "ttl (default: 1800)"},
        {{"--n", "N", "body", &bytes}, "body (default: 1048576)"},
        {{"--n", "N", "head", &fraction}, "head (default: 0.1)"},
        {{"--n", "N", "rate", &rate}, "rate (default: 16384)"},
        {{"--n", "N", "big", &big}, "big (default: 1000000)"},
        {{"--n", "M", "mode", &text}, "mode (default: auto)"},
        {{"--n", "M", "file", &empty}, "file"},
        {{"--n", "DIR", "dir", &dir}, "dir (default: .)"},
        {{.name = "--n",
          .kind = "DIR",
          .help = "dir",
          .target = &dir,
          .described = "the current directory"},
         "dir (default: the current directory)"},
        {{"--n", "N", "last", &none}, "last"},
        {{"--n", "N", "last", &some}, "last (default: 3)"},
        {{"--n", "L", "name", &unnamed}, "name"},
        {{"--n", "L", "tags", &many}, "tags"},
        {{"--n", "L", "tags", &two}, "tags (default: a, b)"},
        {{"--n", "", "off", &flag}, "off"},
        {{.name = "--n",
          .kind = "N",
          .help = "runs",
          .target = &count,
          .described = "3, for mem 7"},
         "runs (default: 3, for mem 7)"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(helpOf(c.row), c.help);
        // A new app for each case, since the rows share the name --n and CLI11 refuses a second
        // option of the same name.
        CLI::App app;
        addOptions(&app, {c.row});
        // The text must also reach the option itself, since that is where the rendered help takes
        // it from.
        EXPECT_EQ(app.get_option("--n")->get_description(), c.help);
    }
}

// One app holds a row of each sort, so the parses below also show that the rows work side by side.
TEST(OptionTable, EachRowIsDeclaredWithItsKindChecksAndChoices) {
    std::string mode = "auto", only, id, file;
    std::vector<std::string> tags, results;
    int runs = 0;
    CLI::App app;
    addOptions(&app, {
                         {.name = "--mode",
                          .kind = "MODE",
                          .help = "how",
                          .target = &mode,
                          .choices = {"auto", "never"}},
                         {.name = "--only",
                          .kind = "LIST",
                          .help = "which",
                          .target = &only,
                          .choices = {"a", "b"}},
                         {.name = "--runs",
                          .kind = "N",
                          .help = "runs",
                          .target = &runs,
                          .bounds = wholeNumberIn(1, 9)},
                         {"--tag", "K=V", "tags", &tags},
                         {.name = "-o,--output",
                          .kind = "FILE",
                          .help = "out",
                          .target = &file,
                          .required = true},
                         {"id", "", "the id", &id},
                         {"results", "", "the results", &results},
                     });
    CLI::Option* opt = app.get_option("--mode");
    EXPECT_EQ(opt->get_type_name(), "MODE");
    EXPECT_EQ(choicesOf(*opt), (std::vector<std::string>{"auto", "never"}));
    // A LIST row has no check on its value, yet its choices must still be found for completions.
    EXPECT_EQ(choicesOf(*app.get_option("--only")), (std::vector<std::string>{"a", "b"}));
    // A bounds check is a validator too, but its name lacks the prefix, so choicesOf must pass
    // over it and return nothing.
    EXPECT_EQ(choicesOf(*app.get_option("--runs")), std::vector<std::string>{});
    EXPECT_TRUE(app.get_option("--output")->get_required());
    // Extra arguments are turned off for a repeatable option but stay on for the positional vector
    // tested two lines below, which takes several words.
    EXPECT_FALSE(app.get_option("--tag")->get_allow_extra_args());
    // A positional may leave its kind empty without the exception that a valued option would
    // cause.
    EXPECT_EQ(app.get_option("id")->get_type_name(), "");
    EXPECT_TRUE(app.get_option("results")->get_allow_extra_args());

    const struct Parse {
        std::vector<std::string> args;  // in reverse, as CLI11 takes them
        std::string error;              // empty: accepted
    } parses[] = {
        {{"--mode", "never"}, ""},
        {{"--mode", "sometimes"}, "'sometimes' is not one of auto, never"},
        {{"--only", "a,c"}, ""},  // a list is the command's to check
        {{"--runs", "10"}, "10 is out of range (1 to 9)"},
        {{"x", "--tag", "k=v", "--output", "f"}, ""},
    };
    for (const Parse& p : parses) {
        std::vector<std::string> reversed(p.args.rbegin(), p.args.rend());
        // --output is required, so a case that does not give it gets "-o f" added. In reversed
        // order the front of the vector is the end of the command line, hence "f" before "-o".
        if (std::find(p.args.begin(), p.args.end(), "--output") == p.args.end()) {
            reversed.insert(reversed.begin(), {"f", "-o"});
        }
        std::string error;
        try {
            // The app is shared by the cases, so what the previous parse recorded is cleared
            // first.
            app.clear();
            app.parse(reversed);
        } catch (const CLI::ParseError& e) {
            error = e.what();
        }
        // Finding an empty text always succeeds, so this line proves nothing for accepted
        // arguments; the next one does, by requiring that an error appears exactly where one is
        // expected.
        EXPECT_NE(error.find(p.error), std::string::npos) << error;
        EXPECT_EQ(error.empty(), p.error.empty()) << error;
    }
}

TEST(OptionTable, AnOptionThatTakesAValueNamesItsKind) {
    std::string value;
    CLI::App app;
    // The exception comes while the options are added, before anything is parsed.
    EXPECT_THROW(addOptions(&app, {{"--what", "", "no kind", &value}}), std::logic_error);
}

TEST(OptionTable, SharedKeysAndDatabaseOptionsSayTheirDefaultsOneWay) {
    std::string keys, db;
    std::vector<std::string> several;
    // The default is given in words, so the empty target does not hide it, and a string and a
    // vector target read alike.
    EXPECT_EQ(helpOf(keysOption(&keys, " for --verify")),
              "key file for --verify (default: the installed or build key file)");
    EXPECT_EQ(helpOf(keysOption(&several)), "key file (default: the installed or build key file)");
    EXPECT_EQ(helpOf(databaseOption(db, "result store")),
              "result store (default: $XDG_DATA_HOME/quintora/results.db)");
}

}  // namespace
}  // namespace quintora::host
