/*
 * Prints a change with its sign forced, so 0 reads "+0.0 %".
 */
#include "report/format.h"

#include <cstdio>

namespace quintora::report {

std::string formatChange(double percent) {
    char text[64];
    std::snprintf(text, sizeof text, "%+.1f %%", percent);
    return text;
}

}  // namespace quintora::report
