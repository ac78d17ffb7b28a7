#pragma once
// What the service makes of a submitted result: every checksum recomputed from
// the challenge, every line verified with the service's keys, every summary
// recomputed from the verified scores. Nothing the client claims about its
// lines is kept.

#include <vector>

#include "result/model.h"
#include "seal/keyfile.h"
#include "store/store.h"

namespace quintora::service {

// The document to store, or Refused naming the first fault: no runs, a repeated
// measurement, a run index out of range or repeated, a run under a checksum
// that is not its own (another measurement's, or none of the challenge's), a
// line that does not verify. A run without a line (a module that failed before
// sealing) is kept as the failed run it is; it counts in no summary. Every
// line verifies under one of the key files, the same one for all of them (a
// fleet moving to new keys sends results of either); a refusal names the
// fault under the first, the current one. `keys` is not empty.
struct Accepted {
    result::Document document;
    nlohmann::json asJson;  // its toJson, made once for the schema's check and the store
};
Accepted acceptSubmission(result::Document doc, const store::Challenge& challenge,
                          const std::vector<keys::KeyFile>& keys);

}  // namespace quintora::service
