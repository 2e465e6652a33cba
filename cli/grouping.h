// Rows grouped by missing-data pattern, and the arrays the library takes.
#ifndef PATTLIK_CLI_GROUPING_H
#define PATTLIK_CLI_GROUPING_H

#include <cstddef>
#include <vector>

#include "data_set.h"

namespace pattlik_cli {

struct Pattern {
    std::vector<std::size_t> observed;  // variable indices, 0-based, ascending
    std::vector<std::size_t> rows;      // data rows, in file order
};

struct Grouping {
    std::vector<Pattern> patterns;  // in order of first appearance
    std::size_t unobserved_rows = 0;  // rows with nothing observed, in no pattern
};

Grouping group_by_pattern(const DataSet &data);

// The data and pattern arguments of secdb and thrdb.
struct LibraryData {
    double nobs = 0, nvar = 0, npat = 0;
    std::vector<double> patrow, ydata, patnvar, patvar;
};

LibraryData library_data(const DataSet &data, const Grouping &grouping);

}  // namespace pattlik_cli

#endif
