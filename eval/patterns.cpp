#include "patterns.h"

#include <cstdint>
#include <string>

#include "../linalg/report.h"
#include "counts.h"

namespace pattlik {
namespace {

void refuse(const char *caller, int code, const std::string &tmpl, const ReportValues &values) {
    print_report(ReportType::terminal, code, caller, expand_message(tmpl, values));
}

std::string element(const char *array, long long k) {
    return std::string(array) + "(" + std::to_string(k) + ")";
}

bool count_or_refuse(const char *caller, const std::string &name, double value, int &out) {
    if (read_count(value, out)) return true;
    report_bad_count(caller, name, value);
    return false;
}

bool read_bounds(const char *caller, const CallArgs &args, long long k, Pattern &pattern) {
    double lower = args.patrow[k - 1], upper = args.patrow[k];
    int last = 0;
    pattern.weight = upper - lower;
    return count_or_refuse(caller, element("PATROW", k), lower, pattern.first) &&
           count_or_refuse(caller, element("PATROW", k + 1), upper, last) &&
           count_or_refuse(caller, "N of pattern " + std::to_string(k), pattern.weight,
                           pattern.nrows);
}

bool rows_inside(const char *caller, const Counts &counts, long long k, const Pattern &pattern) {
    if (pattern.nrows <= 0) return true;
    long long first = pattern.first, last = first + pattern.nrows - 1;
    if (first >= 1 && last <= counts.q) return true;
    refuse(caller, 5, "Rows %(I2) to %(I3) of pattern %(I1) lie outside rows 1 to NOBS = %(I4).",
           {{k, first, last, counts.q}});
    return false;
}

bool read_vars(const char *caller, const CallArgs &args, const Counts &counts, long long k,
               PatternTable &table, Pattern &pattern) {
    double given = args.patnvar[k - 1];
    if (!count_or_refuse(caller, element("PATNVAR", k), given, pattern.nvars)) return false;
    if (pattern.nvars > counts.p) {
        refuse(caller, 2, "Pattern %(I1) observes %(I2) variables, more than NVAR = %(I3).",
               {{k, pattern.nvars, counts.p}});
        return false;
    }
    pattern.vars = table.vars.size();
    int previous = 0;
    for (int column = 0; column < pattern.nvars; ++column) {
        long long j = column + 1LL;
        double value = args.patvar[(k - 1) + static_cast<std::ptrdiff_t>(column) * counts.g];
        int var = 0;
        std::string name = "PATVAR(" + std::to_string(k) + "," + std::to_string(j) + ")";
        if (!count_or_refuse(caller, name, value, var)) return false;
        if (var < 1 || var > counts.p) {
            refuse(caller, 3, name + " = %(I1) is not a variable number from 1 to NVAR = %(I2).",
                   {{var, counts.p}});
            return false;
        }
        if (var <= previous) {
            refuse(caller, 4,
                   name + " = %(I1) does not exceed the variable number before it, %(I2).",
                   {{var, previous}});
            return false;
        }
        table.vars.push_back(var - 1);
        previous = var;
    }
    return true;
}

bool product_fits(std::uint64_t a, std::uint64_t b, std::uint64_t &out) {
    if (a != 0 && b > UINT64_MAX / a) return false;
    out = a * b;
    return out <= static_cast<std::uint64_t>(PTRDIFF_MAX) / sizeof(double);
}

}  // namespace

bool read_patterns(const char *caller, const CallArgs &args, const Counts &counts,
                   PatternTable &table) {
    table.patterns.clear();
    table.vars.clear();
    for (int index = 0; index < counts.g; ++index) {
        long long k = index + 1LL;
        Pattern pattern;
        if (!read_bounds(caller, args, k, pattern) ||
            !read_vars(caller, args, counts, k, table, pattern) ||
            !rows_inside(caller, counts, k, pattern))
            return false;
        table.patterns.push_back(pattern);
    }
    return true;
}

bool shapes_fit(const char *caller, const Counts &counts, const PatternTable &table) {
    std::uint64_t p = counts.p > 0 ? counts.p : 0, q = counts.q > 0 ? counts.q : 0;
    std::uint64_t draws = counts.m > 0 ? counts.m : 0, columns = p + p * (p + 1) / 2;
    std::uint64_t widest = 0, size = 0;
    for (const Pattern &pattern : table.patterns)
        if (pattern.nvars > 0 && static_cast<std::uint64_t>(pattern.nvars) > widest)
            widest = pattern.nvars;
    if (product_fits(draws, columns, size) && product_fits(q, p, size) &&
        product_fits(p, p, size) &&
        product_fits(static_cast<std::uint64_t>(table.patterns.size()), widest * widest + widest,
                     size))
        return true;
    refuse(caller, 6,
           "The arrays of NOBS = %(I1), NVAR = %(I2), NPAT = %(I3) and NDRAW = %(I4) exceed the "
           "address space.",
           {{counts.q, counts.p, counts.g, counts.m}});
    return false;
}

}  // namespace pattlik
