/*
 * Sorts data rows into groups that share the same set of observed variables, then flattens the
 * groups into the numeric arrays the library takes. group_by_pattern runs first; library_data uses
 * its row indices to copy values, so both calls need the same unchanged DataSet. Rows with no
 * observed value are only counted and reach neither the patterns nor the arrays.
 */
#include "grouping.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>

namespace pattlik_cli {

Grouping group_by_pattern(const DataSet &data) {
    Grouping grouping;
    std::map<std::vector<bool>, std::size_t> index_of;
    for (std::size_t i = 0; i < data.rows; ++i) {
        std::vector<bool> seen(data.variables());
        for (std::size_t j = 0; j < data.variables(); ++j) seen[j] = !std::isnan(data.value(i, j));
        if (std::none_of(seen.begin(), seen.end(), [](bool s) { return s; })) {
            ++grouping.unobserved_rows;
            continue;
        }
        // The candidate index is the current pattern count, which the push_back below makes valid;
        // a known mask yields its existing index.
        auto [place, added] = index_of.emplace(seen, grouping.patterns.size());
        if (added) {
            Pattern pattern;
            for (std::size_t j = 0; j < seen.size(); ++j)
                if (seen[j]) pattern.observed.push_back(j);
            grouping.patterns.push_back(pattern);
        }
        grouping.patterns[place->second].rows.push_back(i);
    }
    return grouping;
}

LibraryData library_data(const DataSet &data, const Grouping &grouping) {
    const std::size_t p = data.variables();
    const std::size_t g = grouping.patterns.size();
    std::size_t q = 0, widest = 0;
    for (const Pattern &pattern : grouping.patterns) {
        q += pattern.rows.size();
        widest = std::max(widest, pattern.observed.size());
    }

    LibraryData out;
    out.nobs = static_cast<double>(q);
    out.nvar = static_cast<double>(p);
    out.npat = static_cast<double>(g);
    // Cells a pattern does not observe are never used by the library.
    out.ydata.assign(q * p, std::numeric_limits<double>::quiet_NaN());
    out.patvar.assign(g * widest, 0.0);
    // Start row of each pattern, 1-based, plus a closing entry: patterns of 3 and 2 rows give {1,
    // 4, 6}.
    out.patrow.push_back(1.0);
    std::size_t row = 0;
    for (std::size_t k = 0; k < g; ++k) {
        const Pattern &pattern = grouping.patterns[k];
        for (std::size_t source : pattern.rows) {
            for (std::size_t j : pattern.observed) out.ydata[row + j * q] = data.value(source, j);
            ++row;
        }
        out.patrow.push_back(static_cast<double>(row + 1));
        out.patnvar.push_back(static_cast<double>(pattern.observed.size()));
        // Row k of the g x widest matrix, stored by columns, lists 1-based variable numbers; a
        // narrower pattern keeps trailing zeros.
        for (std::size_t c = 0; c < pattern.observed.size(); ++c)
            out.patvar[k + c * g] = static_cast<double>(pattern.observed[c] + 1);
    }
    return out;
}

}  // namespace pattlik_cli
