/*
 * Builds the JSON of one listed result, writing the id, start, host, processor and medians even
 * when empty and the other members only when set.
 */
#include "result/listing.h"

namespace quintora::result {

nlohmann::json listedJson(const Listed& l) {
    nlohmann::json j = {{"id", l.id},
                        {"started", l.started},
                        {"hostname", l.hostName},
                        {"cpu_model", l.processorModel},
                        {"medians", l.medians}};
    if (l.name) j["name"] = *l.name;
    if (!l.tags.empty()) j["tags"] = l.tags;
    if (l.unverified) j["unverified"] = true;
    if (l.interrupted) j["interrupted"] = true;
    return j;
}

}  // namespace quintora::result
