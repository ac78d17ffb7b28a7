#pragma once
// Test code only: stand-in modules in a scratch directory, shell scripts that
// seal scripted scores with the build's keys (through quintora-test-sealer)
// or misbehave as a test needs.

#include <string>
#include <vector>

#include "testing/scratch.h"

namespace quintora::testkit {

class StandIns {
public:
    explicit StandIns(const std::string& prefix = "stand-ins") : dir_(prefix) {}

    const std::string& dir() const { return dir_.path(); }
    std::string operator/(const std::string& name) const { return dir_ / name; }

    // quintora-NAME running the shell script (after "#!/bin/sh"). In it, $c
    // is the checksum (the last argument), $d the directory, $t the
    // processor test number (or "x") and $n the 0-based count of earlier
    // starts of the same test (counted in $d; a disk module confined to its
    // folder cannot count, and says nothing about it).
    void add(const std::string& module, const std::string& script) const;

    // A module that seals the scores in turn, one a start; the last repeats.
    // `first` runs before, e.g. a sleep that makes its runs take longer.
    void addSealing(const std::string& module, const std::vector<std::string>& scores,
                    const std::string& first = "") const;

    // The line that seals SCORE (the disk's: "WRITE|READ") for CHECKSUM, as a
    // script command.
    static std::string sealCommand(const std::string& module, const std::string& score,
                                   const std::string& checksum = "$c");
    // That line itself, for a document of test code that must verify.
    static std::string sealedLine(const std::string& module, const std::string& score,
                                  const std::string& checksum);

    // quintora, copied beside the stand-ins, so that it finds them.
    std::string copyQuintora() const;

private:
    ScratchDir dir_;
};

}  // namespace quintora::testkit
