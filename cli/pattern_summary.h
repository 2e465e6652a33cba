// What the pattern table and the pattern map show: one line per pattern,
// rows with nothing observed last, and the missing counts on the margins.
#ifndef PATTLIK_CLI_PATTERN_SUMMARY_H
#define PATTLIK_CLI_PATTERN_SUMMARY_H

#include <cstddef>
#include <string>
#include <vector>

#include "engine_data.h"

namespace pattlik_cli {

struct PatternLine {
    std::string label;  // pattern number, or "-" for rows with nothing observed
    std::size_t rows = 0;
    std::vector<bool> observed;  // per variable
    std::size_t missing_variables = 0;
    std::size_t missing_cells() const { return rows * missing_variables; }
};

struct PatternSummary {
    std::vector<std::string> names;
    std::vector<PatternLine> lines;
    std::vector<std::size_t> missing_per_variable;
    std::size_t missing_total = 0;
};

// The patterns in the given order, then the rows with nothing observed.
PatternSummary summarise_patterns(const std::vector<std::string> &names,
                                  const std::vector<PatternCount> &patterns,
                                  std::size_t unobserved_rows);

// Aligned text: pattern, rows, missing cells, observed variables by name.
std::string pattern_table(const PatternSummary &summary);

}  // namespace pattlik_cli

#endif
