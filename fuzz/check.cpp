// One call and what must hold after it, whatever the inputs.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "fuzz_call.h"
#include "pattlik.h"

namespace pattlik_fuzz {
namespace {

// A signalling NaN the library never produces: marks output it must not write.
const std::uint64_t untouched_bits = 0x7ff4deadbeef0123ULL;

// Negative until capture_reports makes the memory file; captured_call empties it before a call and
// reads the reports back through it.
int report_fd = -1;

// Compares bits, since a NaN is unequal even to itself under ==.
bool untouched(const double &x) { return std::memcmp(&x, &untouched_bits, sizeof x) == 0; }

// Raw bytes, so that an unchanged NaN counts as equal and a zero that changed sign does not.
std::vector<unsigned char> bytes_of(const Buffer &b) {
    const auto *first = reinterpret_cast<const unsigned char *>(b.data.get());
    return std::vector<unsigned char>(first, first + b.size * sizeof(double));
}

// The bounds are open because a count is truncated towards zero: 2147483647.5 still fits an int,
// 2147483648 does not. NaN fails both comparisons.
bool readable(const Buffer &count) {
    double v = count.data[0];
    return v > -2147483649.0 && v < 2147483648.0;
}

int call_export(FuzzCall &c) {
    if (!c.thrdb)
        return secdb(c.nobs.data.get(), c.nvar.data.get(), c.npat.data.get(), c.ndraw.data.get(),
                     nullptr, c.draws.data.get(), c.patrow.data.get(), c.ydata.data.get(),
                     c.patnvar.data.get(), c.patvar.data.get(), c.out.data.get());
    return thrdb(c.nobs.data.get(), c.nvar.data.get(), c.npat.data.get(), c.ndraw.data.get(),
                 nullptr, c.draws.data.get(), c.patrow.data.get(), c.ydata.data.get(),
                 c.patnvar.data.get(), c.patvar.data.get(), c.mu0.data.get(), c.kappa0.data.get(),
                 c.nu0.data.get(), c.lambda0.data.get(), c.out.data.get());
}

// Descriptor 1 and report_fd share one file and one offset after dup2. Text still buffered is
// flushed before the file is emptied, so it cannot pass for this call's output. The bracketed
// failure texts are no reports, and parse_reports rejects them.
std::string captured_call(FuzzCall &c, int &rc) {
    std::fflush(stdout);
    if (ftruncate(report_fd, 0) != 0 || lseek(1, 0, SEEK_SET) != 0) return "<no capture>";
    rc = call_export(c);
    std::fflush(stdout);
    // The offset started at zero, so it now equals the number of bytes printed.
    off_t size = lseek(1, 0, SEEK_CUR);
    std::string text(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    if (size > 0 && pread(report_fd, &text[0], text.size(), 0) != size) return "<short read>";
    return text;
}

struct Report {
    std::string type;    // "WARNING", "FATAL" or "TERMINAL"
    std::string source;  // the operation or export named
    int code = 0;
};

// Splits the printed text into reports; false when it is not a sequence of them.
bool parse_reports(const std::string &text, std::vector<Report> &reports) {
    std::size_t at = 0;
    while (at < text.size()) {
        if (text.compare(at, 7, "\r\n *** ") != 0) return false;
        // The search starts past the line break that opens the report, to find the one ending its
        // first line.
        std::size_t end = text.find("\r\n", at + 2);
        if (end == std::string::npos) return false;
        Report r;
        char type[16] = {}, source[32] = {};
        std::string head = text.substr(at + 7, end - at - 7);
        if (std::sscanf(head.c_str(), "%15s ERROR %d from %31[A-Za-z]", type, &r.code, source) != 3)
            return false;
        r.type = type;
        r.source = source;
        reports.push_back(r);
        at = end + 2;
        // Continuation lines belong to the report just read; the next report opens with a line
        // break instead, which ends this loop.
        while (text.compare(at, 14, " ***          ") == 0) {
            end = text.find("\r\n", at);
            if (end == std::string::npos) return false;
            at = end + 2;
        }
    }
    return true;
}

std::string check_output(const FuzzCall &c, int rc, const std::vector<Report> &reports) {
    // The last element is a guard beyond the M draws, so the buffer must hold at least one
    // element.
    const std::size_t m = c.out.size - 1;
    if (!untouched(c.out.data[m])) return "output written beyond M";
    std::size_t written = 0;
    while (written < m && !untouched(c.out.data[written])) ++written;
    // Scored draws must form a prefix: with M = 5 and two values written, elements 2 to 4 must
    // still carry the mark.
    for (std::size_t r = written; r < m; ++r)
        if (!untouched(c.out.data[r])) return "output written after an unscored draw";
    if (rc == 1) {
        if (written != m) return "return 1 with draws left unscored";
        for (const Report &r : reports)
            if (r.type != "WARNING") return "return 1 after a " + r.type + " report";
        return "";
    }
    // A zero return needs a report that explains the stop, and it must be the last one printed.
    if (reports.empty()) return "return 0 without a report";
    const Report &last = reports.back();
    if (last.type != "FATAL" && last.type != "TERMINAL") return "return 0 after a warning only";
    const char *name = c.thrdb ? "thrdb" : "secdb";
    if (last.source == name && last.code == 8) return "the call failed inside the library";
    // A report under the export's own name refuses the whole call before scoring; one naming an
    // operation may follow draws already scored.
    if (last.source == name && written != 0) return "a refusal after draws were scored";
    return "";
}

// Returns the first broken rule, or an empty string. The inputs are copied and the output marked
// before the call, as the later checks compare against both.
std::string check_call(FuzzCall &c, int &rc, std::string &printed) {
    const Buffer *inputs[] = {&c.nobs,   &c.nvar,  &c.npat,    &c.ndraw,  &c.draws,
                              &c.patrow, &c.ydata, &c.patnvar, &c.patvar, &c.mu0,
                              &c.kappa0, &c.nu0,   &c.lambda0};
    std::vector<std::vector<unsigned char>> before;
    for (const Buffer *b : inputs) before.push_back(bytes_of(*b));
    for (std::size_t i = 0; i < c.out.size; ++i) std::memcpy(&c.out.data[i], &untouched_bits, 8);

    printed = captured_call(c, rc);
    if (rc != 0 && rc != 1) return "return value " + std::to_string(rc);
    // Inputs are numbered from 1 in the order of the array above, which leaves out the null
    // argument.
    for (std::size_t i = 0; i < before.size(); ++i)
        if (bytes_of(*inputs[i]) != before[i]) return "input " + std::to_string(i + 1) + " changed";
    std::vector<Report> reports;
    if (!parse_reports(printed, reports)) return "malformed report";
    const bool counts_readable =
        readable(c.nobs) && readable(c.nvar) && readable(c.npat) && readable(c.ndraw);
    if (!counts_readable && (rc != 0 || reports.size() != 1))
        return "an unreadable count not refused";
    // Truncation makes 0.5 or -0.5 no draws as well. Readability is tested first because casting a
    // NaN or a huge value is undefined.
    if (counts_readable && static_cast<long long>(c.ndraw.data[0]) <= 0 &&
        (rc != 1 || !printed.empty()))
        return "no draws, yet not a silent return 1";
    return check_output(c, rc, reports);
}

}  // namespace

// Redirects standard output for the rest of the process, once; later calls return at once. A
// failure is still visible, as perror writes to standard error.
void capture_reports() {
    if (report_fd >= 0) return;
    report_fd = memfd_create("pattlik-reports", 0);
    if (report_fd < 0 || dup2(report_fd, 1) < 0) std::perror("capturing standard output");
}

Checked run_and_check(FuzzCall &c) {
    capture_reports();
    Checked result;
    result.fault = check_call(c, result.rc, result.printed);
    return result;
}

}  // namespace pattlik_fuzz
