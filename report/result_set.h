#pragma once
// Results as the user named them for a comparison or a report.

#include <string>
#include <vector>

#include "result/history.h"
#include "result/model.h"

namespace quintora::report {

struct ResultSet {
    std::vector<std::string> labels;  // "#3" for a stored result, the file name for a file
    std::vector<result::Document> documents;
    // Per document the spread of earlier results of its machine in the
    // store; empty when there is no store to ask.
    std::vector<result::History> histories;
};

}  // namespace quintora::report
