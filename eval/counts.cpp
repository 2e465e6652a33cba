/*
 * Turns the caller's floating-point counts into the int fields of Counts, testing the range before
 * each conversion. The first count that fails ends the reading and becomes a Refusal that carries
 * its name and value.
 */
#include "counts.h"

#include "../report/report.h"

namespace pattlik {

bool read_count(double value, int &out) {
    // The bounds sit one past the int limits because truncation brings 2147483647.9 back to
    // 2147483647. NaN fails both comparisons, so the negation rejects it too.
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    out = static_cast<int>(value);
    return true;
}

Refusal bad_count(const std::string &what, double value) {
    ReportValues values;
    values.real = value;
    return {RefusalCode::bad_count,
            expand_message("The count " + what +
                               " = %(D1) is not a number within the 32-bit signed integer range.",
                           values)};
}

Refusal read_counts(const CallArgs &args, Counts &counts) {
    struct Field {
        const char *name;
        const double *value;
        int *out;
    };
    const Field fields[] = {{"NOBS", args.nobs, &counts.q},
                            {"NVAR", args.nvar, &counts.p},
                            {"NPAT", args.npat, &counts.g},
                            {"NDRAW", args.ndraw, &counts.draws}};
    for (const Field &field : fields)
        if (!read_count(*field.value, *field.out)) return bad_count(field.name, *field.value);
    return {};
}

}  // namespace pattlik
