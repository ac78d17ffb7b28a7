/*
 * Writes shell scripts that take the place of modules, and builds the sealer commands they run.
 * Each script starts with the same prologue, which sets the variables and counts starts in files
 * beside it; addSealing uses that count to choose a score. The sealer command can also be run
 * directly, for its line alone.
 */
#include "testing/runner/stand_ins.h"

#include <sys/stat.h>

#include <filesystem>

#include "platform/process.h"

namespace quintora::testkit {

void StandIns::add(const std::string& module, const std::string& script) const {
    const std::string path = dir_ / ("quintora-" + module);
    // Closing stderr keeps a missing or unwritable counter silent: n is then 0. The first start
    // reads 0 and leaves 1 for the next.
    writeFile(path,
              "#!/bin/sh\n"
              "for a; do c=$a; done\n"
              "d=$(dirname \"$0\")\n"
              "t=x; [ \"$1\" = -t ] && t=$2\n"
              "n=$(cat \"$d/.starts-" +
                  module +
                  "-$t\" 2>&- || echo 0)\n"
                  "{ echo $((n + 1)) > \"$d/.starts-" +
                  module + "-$t\"; } 2>&-\n" + script + "\n");
    ::chmod(path.c_str(), 0755);
}

void StandIns::addSealing(const std::string& module, const std::vector<std::string>& scores,
                          const std::string& first) const {
    std::string cases = first + "\ncase $n in\n";
    // Scores 10, 20, 30 give the cases 0 and 1, then * for 30; at least one score is needed.
    for (std::size_t i = 0; i + 1 < scores.size(); ++i) {
        cases += "  " + std::to_string(i) + ") s=" + scores[i] + ";;\n";
    }
    cases += "  *) s=" + scores.back() + ";;\nesac\n";
    add(module, cases + "exec " + sealCommand(module, "$s"));
}

std::string StandIns::sealCommand(const std::string& module, const std::string& score,
                                  const std::string& checksum) {
    const std::string sealer =
        module == "disk" ? "quintora-test-disk-sealer" : "quintora-test-sealer";
    // The double quotes let the script expand $s and $c, and keep the | between disk speeds from
    // becoming a pipe.
    return std::string(QUINTORA_BIN_DIR) + "/../tests/" + sealer + " " + module + " \"" + score +
           "\" \"" + checksum + "\"";
}

std::string StandIns::sealedLine(const std::string& module, const std::string& score,
                                 const std::string& checksum) {
    return platform::runProcess({"/bin/sh", "-c", sealCommand(module, score, checksum)}).out;
}

std::string StandIns::copyQuintora() const {
    const std::string to = dir_ / "quintora";
    std::filesystem::copy_file(std::string(QUINTORA_BIN_DIR) + "/quintora", to,
                               std::filesystem::copy_options::overwrite_existing);
    return to;
}

}  // namespace quintora::testkit
