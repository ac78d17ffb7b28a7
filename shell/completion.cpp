/*
 * Turns a CLI11 app's subcommands and options into completion scripts for bash and zsh. Both
 * public functions first read the app into plain CommandInfo records through commandsOf, then join
 * fixed shell helper functions with one case branch per command, written by bashCommandCase or
 * zshCommandCase. Options and their values are fixed when the script is made; the ids and names of
 * stored results are looked up during completion, by the pipeline that resultsPipeline writes for
 * both shells. Nothing is kept between calls.
 */
#include "shell/completion.h"

#include "host/options.h"

namespace quintora::shell {
namespace {

// The flags overlap: DIR sets both files and directories. The writers therefore test list, then
// values, then directories, then files, and the first that holds decides what is offered.
struct OptionInfo {
    std::vector<std::string> names;  // "--only", "-o"
    std::string description;
    bool takesValue = false;
    bool repeatable = false;
    std::string valueName;            // "FILE", "N"
    std::vector<std::string> values;  // the values to offer
    bool list = false;                // a comma-separated list of values
    bool files = false;               // a path
    bool directories = false;         // a path to a directory
};

// What a command's arguments are: other commands, stored results (their ids
// and names), files, or nothing to offer.
struct Arguments {
    bool commands = false, results = false, files = false;
};

struct CommandInfo {
    std::string name, description;
    std::vector<OptionInfo> options;
    Arguments arguments;
};

bool isPath(const std::string& valueName) {
    return valueName == "FILE" || valueName == "DIR" || valueName == "DATABASE";
}

// By the argument's definition: "id" and "results" name stored results, and
// results "or result files" are files too.
Arguments argumentsOf(const CLI::Option& opt) {
    const std::string name = opt.get_name();
    const bool results = name == "id" || name == "results";
    // A positional argument that is none of the known names counts as files. "results" described
    // as "ids or result files" gives results and files; "id" without the word "file" in its
    // description gives results alone.
    const bool files = results ? opt.get_description().find("file") != std::string::npos
                               : name != "command" && name != "line";
    return {name == "command", results, files};
}

OptionInfo optionInfo(CLI::Option& opt) {
    OptionInfo info;
    for (const std::string& n : opt.get_lnames()) info.names.push_back("--" + n);
    for (const std::string& n : opt.get_snames()) info.names.push_back("-" + n);
    info.description = opt.get_description();
    info.valueName = opt.get_type_name();
    info.takesValue = !info.valueName.empty();
    info.repeatable = opt.get_items_expected_max() > 1;
    info.values = host::choicesOf(opt);
    info.list = info.valueName == "LIST";
    info.files = isPath(info.valueName);
    info.directories = info.valueName == "DIR";
    return info;
}

CommandInfo commandInfo(CLI::App& sub) {
    CommandInfo info{sub.get_name(), sub.get_description(), {}, {}};
    for (CLI::Option* opt : sub.get_options()) {
        if (opt->get_positional()) {
            info.arguments = argumentsOf(*opt);
            continue;
        }
        info.options.push_back(optionInfo(*opt));
    }
    return info;
}

std::vector<CommandInfo> commandsOf(CLI::App& app) {
    std::vector<CommandInfo> commands;
    // The filter lets everything through, but it is needed: without one CLI11 returns the
    // subcommands parsed from a command line, and not those defined.
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        commands.push_back(commandInfo(*sub));
    }
    return commands;
}

std::string words(const std::vector<std::string>& items) {
    std::string out;
    for (const std::string& i : items) out += (out.empty() ? "" : " ") + i;
    return out;
}

std::string commandNames(const std::vector<CommandInfo>& commands) {
    std::vector<std::string> names;
    for (const CommandInfo& c : commands) names.push_back(c.name);
    return words(names);
}

// The order inside the written branch matters: the case on $prev comes first and returns, so an
// option's value is completed as one even when it starts with a dash. Option names come next, and
// the arguments last.
std::string bashCommandCase(const CommandInfo& c, const std::string& commands) {
    std::string out = "        " + c.name + ")\n            case $prev in\n";
    std::vector<std::string> all;
    for (const OptionInfo& o : c.options) {
        all.insert(all.end(), o.names.begin(), o.names.end());
        if (!o.takesValue) continue;
        std::string action = "return ;;";  // a value of its own: nothing to offer
        if (o.list) {
            action = "_quintora_list \"" + words(o.values) + "\"; return ;;";
        } else if (!o.values.empty()) {
            action = "COMPREPLY=($(compgen -W \"" + words(o.values) + "\" -- \"$cur\")); return ;;";
        } else if (o.directories) {
            action = "COMPREPLY=($(compgen -d -- \"$cur\")); return ;;";
        } else if (o.files) {
            action = "COMPREPLY=($(compgen -f -- \"$cur\")); return ;;";
        }
        std::string pattern;
        for (const std::string& n : o.names) pattern += (pattern.empty() ? "" : "|") + n;
        out += "                " + pattern + ") " + action + "\n";
    }
    out += "            esac\n";
    out += "            if [[ $cur == -* ]]; then\n";
    out += "                COMPREPLY=($(compgen -W \"" + words(all) + "\" -- \"$cur\"))\n";
    const Arguments& a = c.arguments;
    if (a.commands) {
        out += "            else\n                COMPREPLY=($(compgen -W \"" + commands +
               "\" -- \"$cur\"))\n";
    } else if (a.results || a.files) {
        out += "            else\n";
        if (a.results) out += "                _quintora_results\n";
        // Appends, because _quintora_results may already have put matches in COMPREPLY for a
        // command that takes both.
        if (a.files) out += "                COMPREPLY+=($(compgen -f -- \"$cur\"))\n";
    }
    return out + "            fi\n            ;;\n";
}

// Text inside a single-quoted zsh word of an _arguments or _describe spec.
std::string zshQuoted(const std::string& text) {
    std::string out;
    for (char c : text) {
        // A quote closes the word, adds an escaped quote and opens it again: it's becomes it'\''s.
        // The characters escaped below mark off the parts of a spec, so a:b becomes a\:b.
        if (c == '\'') {
            out += "'\\''";
        } else {
            if (c == '[' || c == ']' || c == ':' || c == '\\') out += '\\';
            out += c;
        }
    }
    return out;
}

std::string zshAction(const OptionInfo& o) {
    if (o.list) return "_sequence compadd - " + words(o.values);
    if (!o.values.empty()) return "(" + words(o.values) + ")";
    if (o.directories) return "_files -/";
    if (o.files) return "_files";
    return " ";
}

std::string zshCommandCase(const CommandInfo& c, const std::string& commands) {
    // Each spec line ends in a backslash, which carries the _arguments call on to the closing "&&
    // return"; a line added without it would cut the call short.
    std::string out = "        " + c.name + ")\n            _arguments -s \\\n";
    for (const OptionInfo& o : c.options) {
        for (const std::string& n : o.names) {
            // "--only=": the value may follow in the same word after "=".
            const std::string name = o.takesValue && n.starts_with("--") ? n + "=" : n;
            // A repeatable --only with value name NAME and values a and b gives
            // *--only=[...]:NAME:(a b), and its short form *-o[...]:NAME:(a b). The star lets the
            // option be offered again.
            std::string spec =
                (o.repeatable ? "*" : "") + name + "[" + zshQuoted(o.description) + "]";
            if (o.takesValue) spec += ":" + zshQuoted(o.valueName) + ":" + zshAction(o);
            out += "                '" + spec + "' \\\n";
        }
    }
    const Arguments& a = c.arguments;
    if (a.commands) out += "                '1:command:(" + commands + ")' \\\n";
    if (a.results) {
        out += std::string("                '*:result:_quintora_results") +
               (a.files ? "_or_files" : "") + "' \\\n";
    } else if (a.files) {
        out += "                '*:file:_files' \\\n";
    }
    return out + "                && return\n            ;;\n";
}

// The ids and names of the latest 1000 stored results, one a line, from the
// documented `history --json` (keys at four spaces, one a line) of the store
// the words typed so far name with --db. A name with a quote or backslash in
// it is left out: it would have to be unescaped from JSON first.
std::string resultsPipeline(const std::string& program, const std::string& db) {
    // program and db go in as shell text, so callers bring the quoting their shell needs. sed
    // prints only what it matched: the line with id 7 yields 7, with or without the trailing
    // comma. awk drops repeats and keeps the first, such as a name shared by two results. The raw
    // string needs its sh delimiter, as the text itself holds a parenthesis followed by a quote.
    return program + " history --limit 1000 --json " + db +
           R"sh( 2>/dev/null |
        sed -n 's/^    "id": \([0-9]*\),\{0,1\}$/\1/p; s/^    "name": "\([^"\\]*\)",\{0,1\}$/\1/p' |
        awk '!seen[$0]++')sh";
}

}  // namespace

std::string bashCompletion(CLI::App& app) {
    const std::vector<CommandInfo> commands = commandsOf(app);
    const std::string names = commandNames(commands);
    // For an app named quintora this is _quintora, which makes the helpers below the
    // _quintora_list and _quintora_results that the command branches call.
    const std::string fn = "_" + app.get_name();
    // The helpers read cur, a local of the main function, which bash lets called functions see.
    // For cpu.int,gp the list helper completes gp and compgen puts "cpu.int," back, since the
    // whole word is replaced. The value of --db sits one word further on when bash has split it at
    // "=", and printf %q keeps a name with spaces one word.
    std::string out =
        "# bash completion for " + app.get_name() +
        ", made from its option definitions\n\n"
        "# A comma-separated list: completes the item after the last comma.\n" +
        fn +
        "_list() {\n"
        "    local prefix=\"\" item=$cur\n"
        "    if [[ $cur == *,* ]]; then prefix=${cur%,*},; item=${cur##*,}; fi\n"
        "    COMPREPLY=($(compgen -P \"$prefix\" -W \"$1\" -- \"$item\"))\n"
        "    compopt -o nospace 2>/dev/null\n"
        "}\n\n"
        "# The stored results' ids and names that begin with the word.\n" +
        fn +
        "_results() {\n"
        "    local db=() i w\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        [[ ${COMP_WORDS[i]} == --db ]] || continue\n"
        "        w=${COMP_WORDS[i+1]}\n"
        "        [[ $w == = ]] && w=${COMP_WORDS[i+2]}\n"
        "        db=(--db \"$w\")\n"
        "    done\n"
        "    while IFS= read -r w; do\n"
        "        [[ $w == \"$cur\"* ]] && COMPREPLY+=(\"$(printf '%q' \"$w\")\")\n"
        "    done < <(" +
        resultsPipeline("\"${COMP_WORDS[0]}\"", "\"${db[@]}\"") +
        ")\n"
        "}\n\n" +
        fn +
        "() {\n"
        "    local cur=${COMP_WORDS[COMP_CWORD]} prev=${COMP_WORDS[COMP_CWORD-1]}\n"
        "    # bash splits --only=cpu.m at the \"=\": the option is the word before it.\n"
        "    if [[ $cur == = ]]; then\n"
        "        cur=\"\"\n"
        "    elif [[ $prev == = ]]; then\n"
        "        prev=${COMP_WORDS[COMP_CWORD-2]}\n"
        "    fi\n"
        "    local command=\"\" i\n"
        "    for ((i = 1; i < COMP_CWORD; i++)); do\n"
        "        case ${COMP_WORDS[i]} in\n"
        "            -*) ;;\n"
        "            *) command=${COMP_WORDS[i]}; break ;;\n"
        "        esac\n"
        "    done\n"
        "    case $command in\n"
        "        \"\") COMPREPLY=($(compgen -W \"" +
        names + " -h --help -V --version\" -- \"$cur\")) ;;\n";
    for (const CommandInfo& c : commands) out += bashCommandCase(c, names);
    return out + "    esac\n}\n\ncomplete -F " + fn + " " + app.get_name() + "\n";
}

std::string zshCompletion(CLI::App& app) {
    const std::vector<CommandInfo> commands = commandsOf(app);
    const std::string fn = "_" + app.get_name();
    // The #compdef line must stay first, as compinit looks for it there. The results helper reads
    // program, a local of the main function; (I) gives 0 when --db is absent, which leaves db
    // empty.
    std::string out = "#compdef " + app.get_name() + "\n# zsh completion for " + app.get_name() +
                      ", made from its option definitions\n\n"
                      "# The stored results' ids and names, from the store the words name.\n" +
                      fn +
                      "_results() {\n"
                      "    local -a db found\n"
                      "    local i=${words[(I)--db]}\n"
                      "    (( i )) && db=(--db ${(Q)words[i+1]})\n"
                      "    found=(${(f)\"$(" +
                      resultsPipeline("$program", "$db") +
                      ")\"})\n"
                      "    compadd -a found\n"
                      "}\n\n" +
                      fn +
                      "_results_or_files() {\n"
                      "    _alternative 'results:result:" +
                      fn +
                      "_results' 'files:file:_files'\n"
                      "}\n\n" +
                      fn + "() {\n    local -a described\n    described=(\n";
    for (const CommandInfo& c : commands) {
        out += "        '" + zshQuoted(c.name) + ":" + zshQuoted(c.description) + "'\n";
    }
    // At position 2 the command itself is being typed. Past it, the program's name is saved before
    // shift drops it, as the results pipeline runs it. CURRENT goes down by one to keep pointing
    // at the same word in the shortened list.
    out +=
        "    )\n"
        "    if (( CURRENT == 2 )); then\n"
        "        _describe -t commands 'command' described\n"
        "        return\n"
        "    fi\n"
        "    local program=$words[1] command=$words[2]\n"
        "    shift words\n"
        "    (( CURRENT-- ))\n"
        "    case $command in\n";
    for (const CommandInfo& c : commands) out += zshCommandCase(c, commandNames(commands));
    // zsh autoloads the file as the function's body, so the first completion has to run the
    // function it has just defined; without this call it would offer nothing.
    return out + "    esac\n}\n\n" + fn + " \"$@\"\n";
}

}  // namespace quintora::shell
