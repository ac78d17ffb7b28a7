#pragma once
// What one finished module process came to, as a run of the result model.

#include <string>

#include "platform/process.h"
#include "result/model.h"
#include "seal/keyfile.h"

namespace quintora::runner {

// Fills run.line (what the module printed from the last line prefix on, cut
// to 1,024 bytes), verified, values and error from how the module ended and
// what it printed; run.checksum is the checksum it was given. Only a module
// that exited with status 0, printed nothing but its sealed line and whose line
// verifies makes a good run. The graphics module's report that the machine has
// no graphics device, before a sealed 0, is the one text that may precede a
// good line. A failure names the module's own failure text, or the time limit
// (in seconds) the module overran.
void judge(const result::MeasurementSpec& spec, const platform::ProcessResult& process,
           const keys::KeyFile& keys, double timeLimitSeconds, result::Run& run);

// A good graphics run that found no graphics device (its sealed score is 0):
// repeating it would tell nothing new.
bool foundNoDevice(const result::MeasurementSpec& spec, const result::Run& run);

// The text a module gives for its failure: the disk module's "Error: ..." line,
// else the first line on standard error, else the first line it printed before
// any sealed line; at most 80 characters.
std::string failureText(const platform::ProcessResult& process);

}  // namespace quintora::runner
