// Every option the README, docs/ and the man pages' own text name for a command
// is one the command has: a renamed or dropped option must take its
// documentation along.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>

#include "platform/process.h"

namespace quintora::shell {
namespace {

using platform::ProcessResult;
using platform::runProcess;

struct Mention {
    std::string command;
    std::string option;
    auto operator<=>(const Mention&) const = default;
};

std::vector<std::string> optionsIn(const std::string& text) {
    static const std::regex option(R"(--[a-z][a-z0-9-]*)");
    std::vector<std::string> found;
    for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it)
        found.push_back(it->str());
    return found;
}

// The command a piece of text starts with: `quintora run ...`, `build/bin/quintora
// run ...` or, in a code span, `run --json FILE`. Empty when it names none.
std::string commandOf(const std::string& text, const std::set<std::string>& commands) {
    static const std::regex named(R"(^\s*(?:\S*/)?quintora ([a-z]+)\b)");
    static const std::regex bare(R"(^([a-z]+) --)");
    std::smatch m;
    if ((std::regex_search(text, m, named) || std::regex_search(text, m, bare)) &&
        commands.contains(m[1].str()))
        return m[1].str();
    return {};
}

// The options named for each command in Markdown: in code spans and lines of
// code blocks that start with the command (up to a `#` comment), and in the
// first cell of an option table under a heading that names `quintora COMMAND`.
std::set<Mention> mentions(const std::string& markdown, const std::set<std::string>& commands) {
    static const std::regex span("`([^`]+)`");
    static const std::regex headingCommand(R"(`quintora ([a-z]+)`)");
    std::set<Mention> found;
    auto add = [&](const std::string& command, const std::string& text) {
        for (const std::string& option : optionsIn(text)) found.insert({command, option});
    };
    std::vector<std::pair<std::size_t, std::string>> headings;  // level, command named
    std::istringstream lines(markdown);
    bool inCode = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with("```")) {
            inCode = !inCode;
        } else if (inCode) {
            const std::string code = line.substr(0, line.find(" #"));
            if (std::string c = commandOf(code, commands); !c.empty()) add(c, code);
        } else if (line.starts_with("#")) {
            const std::size_t level = line.find_first_not_of('#');
            while (!headings.empty() && headings.back().first >= level) headings.pop_back();
            std::smatch m;
            std::regex_search(line, m, headingCommand);
            headings.emplace_back(level, m.empty() ? "" : m[1].str());
        } else {
            if (line.starts_with("| `-")) {
                auto named = std::find_if(headings.rbegin(), headings.rend(),
                                          [](const auto& h) { return !h.second.empty(); });
                if (named != headings.rend()) add(named->second, line.substr(0, line.find(" | ")));
            }
            for (std::sregex_iterator it(line.begin(), line.end(), span), end; it != end; ++it)
                if (std::string c = commandOf((*it)[1].str(), commands); !c.empty())
                    add(c, (*it)[1].str());
        }
    }
    return found;
}

// Roff with its font changes (`\fB`) dropped and its other escapes' backslashes,
// which is enough to read options and commands: `\-\-runs` reads `--runs`.
std::string plainRoff(const std::string& roff) {
    static const std::regex font(R"(\\f.)");
    std::string text = std::regex_replace(roff, font, "");
    std::erase(text, '\\');
    return text;
}

// The options a man page's own text names, each for the page's command
// (`page`; empty for quintora(1), whose text belongs to every command), unless
// a bold span or a `.B` line starts with another command, as Markdown's spans
// do. Lines between .nf and .fi are code and output, as a Markdown code block.
std::set<Mention> pageMentions(const std::string& roff, const std::string& page,
                               const std::set<std::string>& commands) {
    static const std::regex bold(R"(\\fB((?:[^\\]|\\[^f])*)(?:\\f|$))");
    std::set<Mention> found;
    auto add = [&](const std::string& command, const std::string& text) {
        for (const std::string& option : optionsIn(text)) found.insert({command, option});
    };
    auto addSpan = [&](const std::string& text) {
        const std::string command = commandOf(text, commands);
        add(command.empty() ? page : command, text);
    };
    std::istringstream lines(roff);
    bool literal = false;
    for (std::string line; std::getline(lines, line);) {
        if (line == ".nf" || line == ".fi") {
            literal = line == ".nf";
        } else if (literal) {
            const std::string code = plainRoff(line.substr(0, line.find(" #")));
            if (std::string c = commandOf(code, commands); !c.empty()) add(c, code);
        } else if (line.starts_with(".B ")) {
            addSpan(plainRoff(line.substr(3)));
        } else {
            std::string rest;
            std::size_t at = 0;
            for (std::sregex_iterator it(line.begin(), line.end(), bold), end; it != end; ++it) {
                rest += line.substr(at, it->position() - at) + ' ';
                at = it->position() + it->length();
                addSpan(plainRoff((*it)[1].str()));
            }
            add(page, plainRoff(rest + line.substr(at)));
        }
    }
    return found;
}

TEST(DocsOptions, FoundInAManPageForItsCommandUnlessASpanNamesAnother) {
    const std::set<std::string> commands = {"run", "history", "import"};
    const struct Case {
        const char* roff;
        std::string page;
        std::set<Mention> expected;
    } cases[] = {
        {"\\fB\\-\\-runs\\fR N and \\-\\-max\\-cv",
         "run",
         {{"run", "--runs"}, {"run", "--max-cv"}}},
        {"as \\fBhistory \\-\\-tag\\fR and \\fBimport \\-\\-unverified\\fR",
         "run",
         {{"history", "--tag"}, {"import", "--unverified"}}},
        {".B quintora history \\-\\-limit 5", "run", {{"history", "--limit"}}},
        {"\\fB\\-\\-disk\\-path=\\-x\\fR", "run", {{"run", "--disk-path"}}},
        {"\\fB\\-\\-db\\fR names another", "", {{"", "--db"}}},
        {"[EXIT STATUS]\n.TP\n0\nno option here, not \\-wal", "run", {}},
        {".nf\nquintora: unexpected arguments: \\-\\-onyl\nquintora history \\-\\-json\n.fi\n"
         "\\-\\-runs",
         "run",
         {{"history", "--json"}, {"run", "--runs"}}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(pageMentions(c.roff, c.page, commands), c.expected) << c.roff;
}

bool lists(const std::string& help, const std::string& option) {
    for (std::size_t at = help.find(option); at != std::string::npos;
         at = help.find(option, at + 1)) {
        const std::size_t after = at + option.size();
        if (after == help.size() ||
            !(std::isalnum(static_cast<unsigned char>(help[after])) || help[after] == '-'))
            return true;
    }
    return false;
}

TEST(DocsOptions, FoundInSpansCodeBlocksAndTheTablesOfANamedCommand) {
    const std::set<std::string> commands = {"run", "verify", "history"};
    const struct Case {
        const char* markdown;
        std::set<Mention> expected;
    } cases[] = {
        {"the `quintora run --only LIST` and `history --tag K` spans",
         {{"run", "--only"}, {"history", "--tag"}}},
        {"```sh\nbuild/bin/quintora verify --json x.json   # not --here\n```\n",
         {{"verify", "--json"}}},
        {"## `quintora run` and `quintora verify`\n| `--runs N` | not `--max-cv` here |\n",
         {{"run", "--runs"}}},
        {"# `quintora run`\n## Options\n| `--tls-cert F --tls-key F` | x |\n",
         {{"run", "--tls-cert"}, {"run", "--tls-key"}}},
        {"# `quintora run`\n# Elsewhere\n| `--runs N` | x |\n", {}},
        {"`serve --listen` and `--alone` and `quintora frobnicate --x`", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(mentions(c.markdown, commands), c.expected) << c.markdown;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    EXPECT_TRUE(in.is_open()) << "cannot read " << path;
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The command a man page's source is for: quintora-run.h2m is run's; the
// pages of quintora itself (and what every page includes) belong to every one.
std::string pageCommand(const std::filesystem::path& page) {
    const std::string stem = page.stem().string();
    return stem.starts_with("quintora-") ? stem.substr(std::string("quintora-").size()) : "";
}

TEST(DocsOptions, EveryOptionTheDocsNameForACommandIsInItsHelp) {
    ProcessResult listed = runProcess({QUINTORA_SHELL_DOCS, "commands"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    std::set<std::string> commands;
    std::istringstream names(listed.out);
    for (std::string name; std::getline(names, name);)
        if (!name.empty()) commands.insert(name);

    const std::filesystem::path source = QUINTORA_SOURCE_DIR;
    std::map<std::filesystem::path, std::set<Mention>> docs;
    for (const auto& markdown : {source / "README.md", source / "deploy" / "README.md"})
        docs[markdown] = mentions(readFile(markdown), commands);
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md")
            docs[entry.path()] = mentions(readFile(entry.path()), commands);
    for (const auto& entry : std::filesystem::directory_iterator(source / "shell" / "man"))
        docs[entry.path()] =
            pageMentions(readFile(entry.path()), pageCommand(entry.path()), commands);
    ASSERT_GT(docs.size(), 2u);

    std::map<std::string, std::string> helps = {{"", runProcess({QUINTORA, "--help"}).out}};
    for (const std::string& command : commands) {
        helps[command] = runProcess({QUINTORA, command, "--help"}).out;
        helps[""] += helps[command];
    }
    std::set<std::string> named;
    for (const auto& [doc, found] : docs) {
        for (const Mention& m : found) {
            EXPECT_TRUE(lists(helps[m.command], m.option))
                << doc.filename() << " names " << m.option << " for quintora "
                << (m.command.empty() ? "(any command)" : m.command)
                << ", whose --help does not list it";
            named.insert(m.command);
        }
    }
    // Each command's page names options of its own.
    for (const std::string& command : commands)
        EXPECT_TRUE(named.contains(command)) << "no document names an option of " << command;
}

}  // namespace
}  // namespace quintora::shell
