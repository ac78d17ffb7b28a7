// Every option the README and docs/ name for a command is one the command has:
// a renamed or dropped option must take its documentation along.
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
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(DocsOptions, EveryOptionTheDocsNameForACommandIsInItsHelp) {
    ProcessResult listed = runProcess({QUINTORA_SHELL_DOCS, "commands"});
    ASSERT_EQ(listed.exitStatus, 0) << listed.err;
    std::set<std::string> commands;
    std::istringstream names(listed.out);
    for (std::string name; std::getline(names, name);)
        if (!name.empty()) commands.insert(name);

    const std::filesystem::path source = QUINTORA_SOURCE_DIR;
    std::vector<std::filesystem::path> docs = {source / "README.md"};
    for (const auto& entry : std::filesystem::directory_iterator(source / "docs"))
        if (entry.path().extension() == ".md") docs.push_back(entry.path());
    ASSERT_GT(docs.size(), 1u);

    std::map<std::string, std::string> helps;
    std::size_t checked = 0;
    for (const auto& doc : docs) {
        for (const Mention& m : mentions(readFile(doc), commands)) {
            if (!helps.contains(m.command))
                helps[m.command] = runProcess({QUINTORA, m.command, "--help"}).out;
            EXPECT_TRUE(lists(helps[m.command], m.option))
                << doc.filename() << " names " << m.option << " for quintora " << m.command
                << ", whose --help does not list it";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0u);
}

}  // namespace
}  // namespace quintora::shell
