#include "cells.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

namespace pattlik_cli {

bool is_missing_cell(const std::string &cell) {
    return cell.empty() || cell == "NA" || cell == "NaN";
}

std::optional<double> finite_number(const std::string &cell) {
    const char *first = cell.data();
    const char *last = first + cell.size();
    // from_chars takes no leading plus; a sign after it would be a second sign.
    if (first != last && *first == '+') {
        ++first;
        if (first != last && *first == '-') return std::nullopt;
    }
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    if (end != last) return std::nullopt;
    // Out of range is reported for underflow as well as overflow; strtod gives
    // the nearest double, 0 or subnormal for the one and infinity for the other.
    if (error == std::errc::result_out_of_range)
        value = std::strtod(std::string(first, last).c_str(), nullptr);
    else if (error != std::errc())
        return std::nullopt;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::string cell_place(const std::string &path, std::size_t line, std::size_t column,
                       const std::string &name) {
    return path + ", line " + std::to_string(line) + ", column " + std::to_string(column) + " (" +
           name + ")";
}

}  // namespace pattlik_cli
