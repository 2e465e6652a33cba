/*
 * Turns numeric results and refusals into printed reports, pairing each case with its severity,
 * code and operation name. The kit reports fill a template through expand_message first, and
 * print_report then lays out and writes the text. Codes repeat across cases, so a report is
 * identified by its severity, code and operation together.
 */
#include "kit_reports.h"

#include "report.h"

namespace pattlik {

void report_order_not_positive(int n) {
    // The lower-case i in the placeholder works because expand_message upper-cases the kind before
    // comparing it.
    print_report(ReportType::terminal, static_cast<int>(KitCode::order_not_positive), "DLINDS",
                 expand_message(
                     "The order of the matrix must be positive while N = %(i1) is given.", {{n}}));
}

void report_not_positive_definite(const char *op, int order) {
    print_report(ReportType::fatal, static_cast<int>(KitCode::not_positive_definite), op,
                 expand_message("The leading %(I1) by %(I1) submatrix of the input matrix is not "
                                "positive definite.",
                                {{order, order}}));
}

void report_ill_conditioned(double rcond) {
    // The %(D1) placeholder reads the real member, not the integer list; 2^-53 prints as
    // 1.110223024625157D-16.
    ReportValues values;
    values.real = rcond;
    print_report(ReportType::warning, static_cast<int>(KitCode::ill_conditioned), "DLINDS",
                 expand_message("The matrix is too ill-conditioned. An estimate of the reciprocal "
                                "of its L1 condition number is RCOND = %(D1).  The inverse might "
                                "not be accurate.",
                                values));
}

void report_crossproduct_shape(int nra, int nca) {
    print_report(ReportType::terminal, static_cast<int>(KitCode::crossproduct_shape), "DMXTXF",
                 expand_message("Both the number of rows and the number of columns of the input "
                                "matrix have to be positive while NRA = %(I1) and NCA = %(I2) are "
                                "given.",
                                {{nra, nca}}));
}

void report_refusal(const char *caller, const Refusal &refusal) {
    // The message goes out as it stands, without expand_message, so its values must already be
    // filled in.
    print_report(ReportType::terminal, static_cast<int>(refusal.code), caller, refusal.message);
}

}  // namespace pattlik
