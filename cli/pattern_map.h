// The missing-data pattern map as SVG: patterns as rows, with their number
// and row count on the left, variables as columns named on top, observed
// and missing cells in two colours, and missing cells counted on both
// margins: per pattern on the right, per variable at the bottom, and in all
// in the corner.  Every text is measured, so that counts from 1 to beyond
// 10^9 and long variable names neither overlap nor leave the picture.
#ifndef PATTLIK_CLI_PATTERN_MAP_H
#define PATTLIK_CLI_PATTERN_MAP_H

#include <string>

#include "pattern_summary.h"

namespace pattlik_cli {

std::string pattern_map_svg(const PatternSummary &summary);

// The width in pixels that text takes at the map's font size: an upper
// bound for DejaVu Sans, the widest of the common sans-serif faces.
int text_width(const std::string &text);

}  // namespace pattlik_cli

#endif
