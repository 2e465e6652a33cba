// The missing-data patterns as described by patrow, patnvar and patvar, read
// and checked once per call before the first draw.
#ifndef PATTLIK_EVAL_PATTERNS_H
#define PATTLIK_EVAL_PATTERNS_H

#include <cstddef>
#include <vector>

#include "call.h"

namespace pattlik {

struct Pattern {
    int nvars = 0;         // m_k; zero or negative is left for the inverse to report
    int first = 0;         // first row of ydata, 1-based
    int nrows = 0;         // trunc(n_k); zero or negative is left for the cross-product to report
    double weight = 0.0;   // n_k unrounded, the weight of the log-determinant
    std::size_t vars = 0;  // offset of the pattern's 0-based variable numbers in PatternTable::vars
};

struct PatternTable {
    std::vector<Pattern> patterns;
    std::vector<int> vars;

    const int *vars_of(const Pattern &pattern) const { return vars.data() + pattern.vars; }
};

// Reads every pattern.  Refuses, with the export's terminal report, whatever
// would read outside the caller's arrays or silently give a wrong value.
bool read_patterns(const char *caller, const CallArgs &args, const Counts &counts,
                   PatternTable &table);

// Refuses argument shapes whose element counts overflow the address space.
bool shapes_fit(const char *caller, const Counts &counts, const PatternTable &table);

}  // namespace pattlik

#endif
