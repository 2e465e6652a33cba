/*
 * Turns the caller's pattern arrays, which hold their counts as doubles, into a PatternTable.
 * read_patterns clears the table and takes each pattern through its row bounds, its variables and
 * its row range, in that order, stopping at the first refusal; an empty Refusal means success.
 * After a refusal the table is only partly filled. shapes_fit works on a filled table and checks
 * that the element counts derived from it can be addressed.
 */
#include "patterns.h"

#include <cstdint>
#include <string>

#include "../report/report.h"
#include "counts.h"

namespace pattlik {
namespace {

Refusal refusal(RefusalCode code, const std::string &tmpl, const ReportValues &values) {
    return {code, expand_message(tmpl, values)};
}

std::string element(const char *array, long long k) {
    return std::string(array) + "(" + std::to_string(k) + ")";
}

// Neighbouring entries of patrow bound a pattern, the upper one being the next pattern's first
// row: 1, 4, 9 describe rows 1 to 3 and 4 to 8. The weight is the plain difference, so a fraction
// survives there. last is read only to check the upper bound.
Refusal read_bounds(const CallArgs &args, long long k, Pattern &pattern) {
    double lower = args.patrow[k - 1], upper = args.patrow[k];
    int last = 0, nrows = 0;
    pattern.row_weight = upper - lower;
    if (!read_count(lower, pattern.first_row)) return bad_count(element("PATROW", k), lower);
    if (!read_count(upper, last)) return bad_count(element("PATROW", k + 1), upper);
    if (!read_count(pattern.row_weight, nrows))
        return bad_count("N of pattern " + std::to_string(k), pattern.row_weight);
    pattern.nrows = nrows;
    return {};
}

Refusal rows_inside(const Counts &counts, long long k, const Pattern &pattern) {
    // A pattern without rows passes, whatever its first row; the draw itself reports it.
    if (pattern.nrows <= 0) return {};
    long long first = pattern.first_row, last = first + pattern.nrows - 1;
    if (first >= 1 && last <= counts.q) return {};
    return refusal(RefusalCode::rows_outside,
                   "Rows %(I2) to %(I3) of pattern %(I1) lie outside rows 1 to NOBS = %(I4).",
                   {{k, first, last, counts.q}});
}

Refusal read_vars(const CallArgs &args, const Counts &counts, long long k, PatternTable &table,
                  Pattern &pattern) {
    double given = args.patnvar[k - 1];
    if (!read_count(given, pattern.nvars)) return bad_count(element("PATNVAR", k), given);
    if (pattern.nvars > counts.p)
        return refusal(RefusalCode::too_many_variables,
                       "Pattern %(I1) observes %(I2) variables, more than NVAR = %(I3).",
                       {{k, pattern.nvars, counts.p}});
    // Taken before the pushes below, so it marks where this pattern's variables begin.
    pattern.vars_offset = table.vars.size();
    int previous = 0;
    for (int column = 0; column < pattern.nvars; ++column) {
        long long j = column + 1LL;
        // patvar is stored by column with g rows: for g = 3, k = 2 and column = 1 the index is 1 +
        // 1 * 3 = 4.
        double value = args.patvar[(k - 1) + static_cast<std::ptrdiff_t>(column) * counts.g];
        int var = 0;
        std::string name = "PATVAR(" + std::to_string(k) + "," + std::to_string(j) + ")";
        if (!read_count(value, var)) return bad_count(name, value);
        if (var < 1 || var > counts.p)
            return refusal(RefusalCode::variable_out_of_range,
                           name + " = %(I1) is not a variable number from 1 to NVAR = %(I2).",
                           {{var, counts.p}});
        // Starting previous at 0 lets variable 1 through, and the strict comparison also refuses
        // duplicates. Ascending order keeps the scoring inside the covariance's upper triangle.
        if (var <= previous)
            return refusal(RefusalCode::variables_not_ascending,
                           name + " = %(I1) does not exceed the variable number before it, %(I2).",
                           {{var, previous}});
        table.vars.push_back(var - 1);
        previous = var;
    }
    return {};
}

bool product_fits(std::uint64_t a, std::uint64_t b, std::uint64_t &out) {
    // Dividing first detects a product that would wrap around; the limit below then counts in
    // doubles, not bytes.
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return out <= static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(double);
}

}  // namespace

Refusal read_patterns(const CallArgs &args, const Counts &counts, PatternTable &table) {
    table.patterns.clear();
    table.vars.clear();
    for (int index = 0; index < counts.g; ++index) {
        long long k = index + 1LL;
        Pattern pattern;
        Refusal refused = read_bounds(args, k, pattern);
        if (!refused) refused = read_vars(args, counts, k, table, pattern);
        if (!refused) refused = rows_inside(counts, k, pattern);
        if (refused) return refused;
        table.patterns.push_back(pattern);
    }
    return {};
}

Refusal shapes_fit(const Counts &counts, const PatternTable &table) {
    std::uint64_t p = counts.p > 0 ? counts.p : 0, q = counts.q > 0 ? counts.q : 0;
    // columns is p plus the entries of one triangle, 3 + 6 = 9 for p = 3. Negative counts are
    // taken as 0, since converted to unsigned they would become huge.
    std::uint64_t draws = counts.draws > 0 ? counts.draws : 0, columns = p + p * (p + 1) / 2;
    std::uint64_t widest = 0, size = 0;
    for (const Pattern &pattern : table.patterns)
        if (pattern.nvars > 0 && static_cast<std::uint64_t>(pattern.nvars) > widest)
            widest = pattern.nvars;
    if (product_fits(draws, columns, size) && product_fits(q, p, size) &&
        product_fits(p, p, size) &&
        product_fits(static_cast<std::uint64_t>(table.patterns.size()), widest * widest + widest,
                     size))
        return {};
    return refusal(RefusalCode::arrays_too_large,
                   "The arrays of NOBS = %(I1), NVAR = %(I2), NPAT = %(I3) and NDRAW = %(I4) "
                   "exceed the address space.",
                   {{counts.q, counts.p, counts.g, counts.draws}});
}

}  // namespace pattlik
