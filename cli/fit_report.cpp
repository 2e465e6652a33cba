/*
 * Turns a fitted mean and covariance into a text report or a JSON object, and puts variable names
 * into engine messages. fit_text rounds its numbers and lays them out through table, which
 * measures cells by visible characters; fit_json writes them through json_number in round-trip
 * form. Both take matrices as p x p arrays stored by columns. with_variable_names is independent
 * of the two and works on the message text alone.
 */
#include "fit_report.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "input_error.h"
#include "output.h"

namespace pattlik_cli {
namespace {

// Characters on the terminal, counting a UTF-8 sequence as one.
std::size_t width_of(const std::string &text) {
    std::size_t width = 0;
    // UTF-8 continuation bytes have the form 10xxxxxx and are not counted, so a two-byte letter
    // adds 1.
    for (char c : text) width += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return width;
}

std::string padded(const std::string &text, std::size_t width, bool right) {
    // The comparison guards the unsigned subtraction: text wider than width gets no padding
    // instead of a huge count.
    const std::string pad(width > width_of(text) ? width - width_of(text) : 0, ' ');
    return right ? pad + text : text + pad;
}

std::string rounded(double value) {
    // printf may spell NaN with a sign or a suffix, depending on the platform, so it is written by
    // hand.
    if (std::isnan(value)) return "nan";
    char text[40];
    // Eight significant digits: 1234.56789 becomes 1234.5679.
    std::snprintf(text, sizeof text, "%.8g", value);
    return text;
}

// The title on a line of its own, then the row names on the left and the
// columns right-aligned under their heads.
std::string table(const std::string &title, const std::vector<std::string> &heads,
                  const std::vector<std::string> &rows,
                  const std::vector<std::vector<std::string>> &cells) {
    std::size_t first = 0;
    for (const std::string &row : rows) first = std::max(first, width_of(row));
    std::vector<std::size_t> widths;
    // A column is as wide as its head or its widest cell, whichever is larger. cells needs one
    // line per row name, each with at least heads.size() entries.
    for (std::size_t c = 0; c < heads.size(); ++c) {
        std::size_t width = width_of(heads[c]);
        for (const std::vector<std::string> &line : cells)
            width = std::max(width, width_of(line[c]));
        widths.push_back(width);
    }
    std::string text = title + "\n" + std::string(first, ' ');
    for (std::size_t c = 0; c < heads.size(); ++c) text += "  " + padded(heads[c], widths[c], true);
    text += '\n';
    for (std::size_t r = 0; r < rows.size(); ++r) {
        text += padded(rows[r], first, false);
        for (std::size_t c = 0; c < heads.size(); ++c)
            text += "  " + padded(cells[r][c], widths[c], true);
        text += '\n';
    }
    return text;
}

std::string matrix_table(const std::string &title, const std::vector<std::string> &names,
                         const std::vector<double> &matrix) {
    const std::size_t p = names.size();
    std::vector<std::vector<std::string>> cells(p);
    // Element (i, j) sits at i + j * p, so column j of the matrix becomes column j of the table.
    for (std::size_t i = 0; i < p; ++i)
        for (std::size_t j = 0; j < p; ++j) cells[i].push_back(rounded(matrix[i + j * p]));
    return table(title, names, names, cells);
}

// JSON text for a number: the shortest round-trip form, -0 kept apart from
// 0, and null for NaN, which JSON cannot hold.
std::string json_number(double value) {
    if (std::isnan(value)) return "null";
    // -0.0 == 0.0 holds, so the sign bit is what tells them apart.
    if (value == 0.0 && std::signbit(value)) return "-0.0";
    return shortest(value);
}

std::string json_list(const std::vector<double> &values, std::size_t first, std::size_t count) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i)
        text += (i ? ", " : "") + json_number(values[first + i]);
    return text + "]";
}

// Rows of a symmetric matrix stored by columns: row i is column i.
std::string json_matrix(const std::vector<double> &matrix, std::size_t p,
                        const std::string &indent) {
    // indent matches the text before the first row, so that the rows line up: the key cov with its
    // leading space, quotes, colon, space and bracket takes nine characters, hence nine spaces.
    std::string text = "[";
    for (std::size_t i = 0; i < p; ++i)
        text += (i ? ",\n" + indent : "") + json_list(matrix, i * p, p);
    return text + "]";
}

// The number of the digits at text[at...], if they are a variable of names.
bool variable_number(const std::string &text, std::size_t at, std::size_t names, std::size_t &value,
                     std::size_t &end) {
    // value and end are meaningful to the caller only when the result is true.
    end = at;
    value = 0;
    while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) {
        // An eleventh digit gives up, which keeps value within a 64-bit size_t.
        if (end - at > 9) return false;
        value = value * 10 + static_cast<std::size_t>(text[end] - '0');
        ++end;
    }
    // Rejects a missing number and one past the last variable; the caller then leaves the text as
    // it is.
    return end > at && value < names;
}

}  // namespace

std::string fit_text(const FitReport &report) {
    const std::vector<std::string> &names = report.names;
    const std::size_t p = names.size();
    std::string list;
    for (const std::string &name : names) list += (list.empty() ? "" : ", ") + name;
    std::vector<std::vector<std::string>> means(p);
    for (std::size_t j = 0; j < p; ++j)
        means[j] = {rounded(report.mean[j]), rounded(report.se_mean[j])};
    const pattlik_fit_result &result = report.result;
    return "variables: " + list + "\n\n" +
           table("mean", {"estimate", "standard error"}, names, means) + "\n" +
           matrix_table("covariance", names, report.cov) + "\n" +
           matrix_table("standard errors of the covariance", names, report.se_cov) + "\n" +
           "log-likelihood  " + rounded(result.loglik) +
           "  (exact log-determinant, with the 2 pi constant)\n" + "iterations      " +
           std::to_string(result.iterations) + "\n" + "converged       " +
           (result.converged ? "yes" : "no") + "\n" + "max gradient    " +
           rounded(result.max_gradient) + "\n";
}

std::string fit_json(const FitReport &report) {
    const std::size_t p = report.names.size();
    std::string names;
    for (std::size_t j = 0; j < p; ++j) {
        // dump quotes and escapes the name, and throws if it is not valid UTF-8. The message gives
        // the variable's 1-based position, since the name itself is the part that cannot be shown.
        try {
            names += (j ? ", " : "") + nlohmann::json(report.names[j]).dump();
        } catch (const nlohmann::json::exception &) {
            throw InputError("the name of variable " + std::to_string(j + 1) +
                             " is not UTF-8 text, which JSON cannot hold");
        }
    }
    const pattlik_fit_result &result = report.result;
    return "{\"variables\": [" + names + "],\n" + " \"mean\": " + json_list(report.mean, 0, p) +
           ",\n" + " \"se_mean\": " + json_list(report.se_mean, 0, p) + ",\n" +
           " \"cov\": " + json_matrix(report.cov, p, "         ") + ",\n" +
           " \"se_cov\": " + json_matrix(report.se_cov, p, "            ") + ",\n" +
           " \"loglik\": " + json_number(result.loglik) +
           ", \"iterations\": " + std::to_string(result.iterations) +
           ", \"converged\": " + (result.converged ? "true" : "false") +
           ", \"max_gradient\": " + json_number(result.max_gradient) + "}\n";
}

// Scans once from left to right, appending either a replacement or a single byte. Inserted names
// are not scanned again, so a variable itself called "variable 1" stays intact.
std::string with_variable_names(const std::string &message, const std::vector<std::string> &names) {
    std::string text;
    std::size_t at = 0;
    while (at < message.size()) {
        // Keeps a longer word such as "covariable 2" from matching in its middle.
        const bool word_start =
            at == 0 || !std::isalpha(static_cast<unsigned char>(message[at - 1]));
        const bool one = word_start && message.compare(at, 9, "variable ") == 0;
        const bool two = word_start && message.compare(at, 10, "variables ") == 0;
        std::size_t value = 0, end = 0;
        if (one && variable_number(message, at + 9, names.size(), value, end)) {
            text += "variable " + names[value];
            at = end;
            continue;
        }
        // With names a, b, c, d, "variables 0 and 3" has its first number at offset 10, " and " at
        // 11 and the second number at 16, and becomes "variables a and d". If either number or the
        // " and " does not fit, neither number is replaced.
        std::size_t second = 0, last = 0;
        if (two && variable_number(message, at + 10, names.size(), value, end) &&
            message.compare(end, 5, " and ") == 0 &&
            variable_number(message, end + 5, names.size(), second, last)) {
            text += "variables " + names[value] + " and " + names[second];
            at = last;
            continue;
        }
        text += message[at++];
    }
    return text;
}

}  // namespace pattlik_cli
