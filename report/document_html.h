#pragma once
// One result as HTML, the same on every page that shows one: the report's
// section per result and the service's result page.

#include <string>

#include "result/model.h"

namespace quintora::report {

struct DocumentParts {
    bool machine = true;  // false where the page shows the machines once for all
    // The table of every run; a report of many results shows them as dots on
    // its charts instead, which keeps the page small enough to open.
    bool runs = true;
};

// When and with what it ran, its machine, per measurement metric the summary
// with the runs' verdicts and notes, then every run.
std::string documentHtml(const result::Document& doc, const DocumentParts& parts);

// A run taken beyond the runs asked for, because the first ones spread too wide.
bool isRerun(const result::Document& doc, const result::Measurement& m, const result::Run& run);

}  // namespace quintora::report
