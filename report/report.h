// Reports of the linear-algebra operations and of the exports: layout and printing.
#ifndef PATTLIK_LINALG_REPORT_H
#define PATTLIK_LINALG_REPORT_H

#include <string>
#include <vector>

namespace pattlik {

enum class ReportType { note = 1, alert = 2, warning = 3, fatal = 4, terminal = 5 };

// What a numbered placeholder of a message takes: %(I1), %(I2), ... and %(D1).
struct ReportValues {
    std::vector<long long> ints;
    double real = 0.0;
};

// Substitutes the placeholders of a message template.
std::string expand_message(const std::string &tmpl, const ReportValues &values);

// Writes a double as "1.110223024625157D-16"; infinities as "INF" and "-INF", NaN as "NAN".
std::string format_real(double value);

// The lines of a report, without line ends and without the leading empty line.
std::vector<std::string> report_lines(ReportType type, int code, const std::string &op,
                                      const std::string &message);

// The whole report as printed: an empty line, then every line, each ended by CR LF.
std::string report_text(ReportType type, int code, const std::string &op,
                        const std::string &message);

// Prints a report of type warning or worse on standard output in one write,
// after flushing the C stdout stream.  A write that fails (a pipe without a
// reader) is dropped and raises no SIGPIPE in the host.
void print_report(ReportType type, int code, const std::string &op, const std::string &message);

}  // namespace pattlik

#endif
