#include "counts.h"

#include "../linalg/report.h"

namespace pattlik {

bool read_count(double value, int &out) {
    if (!(value > -2147483649.0 && value < 2147483648.0)) return false;
    out = static_cast<int>(value);
    return true;
}

void report_bad_count(const char *caller, const std::string &what, double value) {
    ReportValues values;
    values.real = value;
    print_report(ReportType::terminal, 1, caller,
                 expand_message("The count " + what +
                                    " = %(D1) is not a number within the 32-bit signed "
                                    "integer range.",
                                values));
}

bool read_counts(const char *caller, const CallArgs &args, Counts &counts) {
    struct Field {
        const char *name;
        const double *value;
        int *out;
    };
    const Field fields[] = {{"NOBS", args.nobs, &counts.q},
                            {"NVAR", args.nvar, &counts.p},
                            {"NPAT", args.npat, &counts.g},
                            {"NDRAW", args.ndraw, &counts.m}};
    for (const Field &field : fields) {
        if (read_count(*field.value, *field.out)) continue;
        report_bad_count(caller, field.name, *field.value);
        return false;
    }
    return true;
}

}  // namespace pattlik
