// The missing-data pattern map as SVG: patterns as rows with their counts on
// the left, variables as columns named on top, observed and missing cells in
// two colours, missing variables per pattern on the right, missing cells per
// variable at the bottom and their grand total in the corner.
#ifndef PATTLIK_CLI_PATTERN_MAP_H
#define PATTLIK_CLI_PATTERN_MAP_H

#include <string>

#include "pattern_summary.h"

namespace pattlik_cli {

std::string pattern_map_svg(const PatternSummary &summary);

}  // namespace pattlik_cli

#endif
