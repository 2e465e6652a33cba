// The missing-data patterns as described by patrow, patnvar and patvar, read
// and checked once before the first draw.
#ifndef PATTLIK_EVAL_PATTERNS_H
#define PATTLIK_EVAL_PATTERNS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "call.h"
#include "refusal.h"

namespace pattlik {

struct Pattern {
    int nvars = 0;      // m_k; zero or negative fails at the first draw, as the inverse reports
    int first_row = 0;  // first row of ydata, 1-based
    std::int64_t nrows = 0;       // trunc(n_k); zero or negative fails at the first draw
    double row_weight = 0.0;      // n_k unrounded, the weight of the log-determinant
    std::size_t vars_offset = 0;  // of the 0-based variable numbers in PatternTable::vars
};

struct PatternTable {
    std::vector<Pattern> patterns;
    std::vector<int> vars;

    const int *vars_of(const Pattern &pattern) const { return vars.data() + pattern.vars_offset; }
};

// Reads every pattern.  Refuses whatever would read outside the caller's
// arrays or silently give a wrong value.
Refusal read_patterns(const CallArgs &args, const Counts &counts, PatternTable &table);

// Refuses argument shapes whose element counts overflow the address space.
Refusal shapes_fit(const Counts &counts, const PatternTable &table);

}  // namespace pattlik

#endif
