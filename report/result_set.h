#pragma once
// Results as the user named them for a comparison or a report.

#include <string>
#include <vector>

#include "result/model.h"

namespace quintora::report {

struct ResultSet {
    std::vector<std::string> labels;  // "#3" for a stored result, the file name for a file
    std::vector<result::Document> documents;
};

}  // namespace quintora::report
