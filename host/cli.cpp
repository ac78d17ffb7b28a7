#include "host/cli.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <istream>
#include <iterator>
#include <map>
#include <optional>
#include <ostream>
#include <thread>

#include "host/paths.h"
#include "host/run.h"
#include "seal/verify.h"

namespace quintora::host {
using platform::ProcessOptions;
using platform::ProcessResult;
using platform::runProcess;
using seal::Module;
using seal::moduleByName;
using seal::moduleName;
using seal::Verdict;
using seal::verifyLine;

namespace {

constexpr std::string_view kUsage =
    "usage: quintora run [--disk-path DIR] [--keys FILE]\n"
    "       quintora verify --module cpu|mem|gpu|disk --checksum TEXT [--keys FILE] [LINE]\n"
    "  run     starts every module beside this program, verifies each line, shows the scores\n"
    "  verify  checks one sealed line (read from standard input when LINE is absent)\n";

struct UsageError {
    std::string message;
};

// "--name VALUE" options and at most one plain argument.
struct Parsed {
    std::map<std::string, std::string> options;
    std::optional<std::string> plain;
};

Parsed parseOptions(const std::vector<std::string>& args,
                    std::initializer_list<std::string> known) {
    Parsed p;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (!a.starts_with("--")) {
            if (p.plain) throw UsageError{"unexpected argument '" + a + "'"};
            p.plain = a;
            continue;
        }
        std::string name = a.substr(2);
        if (std::find(known.begin(), known.end(), name) == known.end()) {
            throw UsageError{"unknown option '" + a + "'"};
        }
        if (i + 1 == args.size()) throw UsageError{"option '" + a + "' needs a value"};
        p.options[name] = args[++i];
    }
    return p;
}

std::string option(const Parsed& p, const std::string& name) {
    auto it = p.options.find(name);
    if (it == p.options.end()) throw UsageError{"option '--" + name + "' is required"};
    return it->second;
}

keys::KeyFile loadKeys(const Parsed& p) {
    auto it = p.options.find("keys");
    return keys::KeyFile::read(it != p.options.end() ? std::filesystem::path(it->second)
                                                     : defaultKeyFile());
}

int verify(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
           std::ostream& err) {
    Parsed p = parseOptions(args, {"module", "checksum", "keys"});
    std::optional<Module> module = moduleByName(option(p, "module"));
    if (!module) throw UsageError{"unknown module '" + option(p, "module") + "'"};
    std::string checksum = option(p, "checksum");
    keys::KeyFile keys = loadKeys(p);
    // The line is taken exactly as given: a line end after it is something after it.
    std::string line = p.plain ? *p.plain : std::string(std::istreambuf_iterator<char>(in), {});
    Verdict v = verifyLine(*module, line, checksum, keys);
    if (!v.accepted) {
        err << "rejected: " << v.reason << "\n";
        return 1;
    }
    out << v.value << "\n";
    return 0;
}

int run(const std::vector<std::string>& args, std::ostream& out) {
    Parsed p = parseOptions(args, {"disk-path", "keys"});
    if (p.plain) throw UsageError{"unexpected argument '" + *p.plain + "'"};
    RunSettings settings;
    settings.moduleDir = moduleDirectory();
    settings.threads = std::max(1u, std::thread::hardware_concurrency());
    if (auto it = p.options.find("disk-path"); it != p.options.end()) {
        settings.diskPath = it->second;
    }
    return runAll(settings, loadKeys(p), out);
}

}  // namespace

int quintoraMain(const std::vector<std::string>& args, std::istream& in, std::ostream& out,
                 std::ostream& err) {
    try {
        if (args.empty()) throw UsageError{"a command is required"};
        std::vector<std::string> rest(args.begin() + 1, args.end());
        if (args[0] == "verify") return verify(rest, in, out, err);
        if (args[0] == "run") return run(rest, out);
        if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
            out << kUsage;
            return 0;
        }
        throw UsageError{"unknown command '" + args[0] + "'"};
    } catch (const UsageError& e) {
        err << "quintora: " << e.message << "\n" << kUsage;
        return 2;
    } catch (const keys::KeyFileError& e) {
        err << "quintora: " << e.what() << "\n";
        return 2;
    } catch (const std::exception& e) {
        err << "quintora: " << e.what() << "\n";
        return 1;
    }
}

}  // namespace quintora::host
