/*
 * Turns pattern counts into the summary the table is printed from. summarise_patterns builds one
 * line per pattern through line_for, adds a last line for rows with nothing observed, and then
 * sums the missing cells over all lines. pattern_table reads a finished summary and lays it out as
 * text. It relies on the overflow checks made while summing, because missing_cells() multiplies
 * without one.
 */
#include "pattern_summary.h"

#include <algorithm>

#include "input_error.h"

namespace pattlik_cli {
namespace {

PatternLine line_for(std::string label, std::size_t rows, std::vector<bool> observed) {
    PatternLine line;
    line.label = std::move(label);
    line.rows = rows;
    // Counted before observed is moved into the line, since the moved-from vector can no longer be
    // relied on.
    line.missing_variables =
        static_cast<std::size_t>(std::count(observed.begin(), observed.end(), false));
    line.observed = std::move(observed);
    return line;
}

std::string observed_names(const PatternSummary &summary, const PatternLine &line) {
    std::string names;
    for (std::size_t j = 0; j < line.observed.size(); ++j)
        if (line.observed[j]) names += (names.empty() ? "" : ", ") + summary.names[j];
    return names.empty() ? "(none: not scored)" : names;
}

std::string right_aligned(const std::string &text, std::size_t width) {
    // The comparison guards an unsigned subtraction that would otherwise wrap to a huge padding.
    // "42" in width 7 gets five spaces, and text wider than the column is left whole.
    return std::string(width > text.size() ? width - text.size() : 0, ' ') + text;
}

}  // namespace

PatternSummary summarise_patterns(const std::vector<std::string> &names,
                                  const std::vector<PatternCount> &patterns,
                                  std::size_t unobserved_rows) {
    PatternSummary summary;
    summary.names = names;
    const std::size_t p = names.size();
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        std::vector<bool> observed(p, false);
        // The indices are 0-based positions in names and are not range-checked here, so each must
        // be below p.
        for (int j : patterns[k].observed) observed[static_cast<std::size_t>(j)] = true;
        summary.lines.push_back(
            line_for(std::to_string(k + 1), static_cast<std::size_t>(patterns[k].rows), observed));
    }
    if (unobserved_rows > 0)
        summary.lines.push_back(line_for("-", unobserved_rows, std::vector<bool>(p, false)));

    // Counts from a statistics file can be as large as it says: every sum
    // is checked.
    summary.missing_per_variable.assign(p, 0);
    for (const PatternLine &line : summary.lines) {
        std::size_t cells = 0;
        // The builtins return true on overflow. With p = 3, a pattern of 10 rows missing one
        // variable adds 10 cells and 5 unobserved rows add 15, so missing_total becomes 25.
        bool overflow =
            __builtin_mul_overflow(line.rows, line.missing_variables, &cells) ||
            __builtin_add_overflow(summary.missing_total, cells, &summary.missing_total);
        for (std::size_t j = 0; j < p; ++j)
            if (!line.observed[j])
                overflow =
                    overflow || __builtin_add_overflow(summary.missing_per_variable[j], line.rows,
                                                       &summary.missing_per_variable[j]);
        if (overflow) throw InputError("too many rows to count their missing cells");
    }
    return summary;
}

std::string pattern_table(const PatternSummary &summary) {
    const std::vector<std::string> heads = {"pattern", "rows", "missing cells"};
    std::vector<std::size_t> widths;
    // Columns start as wide as their headings and only grow. The observed names come last and need
    // no width.
    for (const std::string &head : heads) widths.push_back(head.size());
    for (const PatternLine &line : summary.lines) {
        widths[0] = std::max(widths[0], line.label.size());
        widths[1] = std::max(widths[1], std::to_string(line.rows).size());
        widths[2] = std::max(widths[2], std::to_string(line.missing_cells()).size());
    }
    std::string text;
    for (std::size_t c = 0; c < heads.size(); ++c)
        text += right_aligned(heads[c], widths[c]) + "  ";
    text += "observed\n";
    for (const PatternLine &line : summary.lines) {
        text += right_aligned(line.label, widths[0]) + "  " +
                right_aligned(std::to_string(line.rows), widths[1]) + "  " +
                right_aligned(std::to_string(line.missing_cells()), widths[2]) + "  " +
                observed_names(summary, line) + "\n";
    }
    return text;
}

}  // namespace pattlik_cli
