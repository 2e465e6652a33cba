#include "cells.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace pattlik_cli {
namespace {

bool same_letters(const char *first, const char *last, const char *word) {
    for (; first != last; ++first, ++word) {
        if (*word == '\0') return false;
        char c = *first;
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != *word) return false;
    }
    return *word == '\0';
}

// A UTF-8 sequence's length from its first byte; 1 for a stray byte.
std::size_t sequence_length(unsigned char lead) {
    if (lead >= 0xF0 && lead < 0xF8) return 4;
    if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
    if (lead >= 0xC0) return 2;
    return 1;
}

}  // namespace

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

std::optional<double> draw_value(const std::string &cell) {
    if (const auto number = finite_number(cell)) return number;
    const char *first = cell.data();
    const char *last = first + cell.size();
    bool negative = false;
    if (first != last && (*first == '+' || *first == '-')) negative = *first++ == '-';
    if (same_letters(first, last, "nan")) return std::numeric_limits<double>::quiet_NaN();
    if (same_letters(first, last, "inf") || same_letters(first, last, "infinity"))
        return negative ? -std::numeric_limits<double>::infinity()
                        : std::numeric_limits<double>::infinity();
    return std::nullopt;
}

bool beyond_double_range(const std::string &cell) {
    const char *first = cell.data();
    const char *last = first + cell.size();
    if (first != last && *first == '+') ++first;
    double value = 0.0;
    const auto [end, error] = std::from_chars(first, last, value);
    return end == last && error == std::errc::result_out_of_range &&
           std::isinf(std::strtod(std::string(first, last).c_str(), nullptr));
}

std::string shown_cell(const std::string &cell) {
    constexpr std::size_t longest = 40;
    std::string shown = "\"";
    std::size_t characters = 0, at = 0;
    while (at < cell.size()) {
        if (characters == longest) return shown + "…\" (" + std::to_string(cell.size()) + " bytes)";
        const unsigned char c = static_cast<unsigned char>(cell[at]);
        const std::size_t length = std::min(sequence_length(c), cell.size() - at);
        if (c == '\n') {
            shown += "\\n";
        } else if (c == '\t') {
            shown += "\\t";
        } else if (c == '\r') {
            shown += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            const char *digits = "0123456789abcdef";
            shown += std::string("\\x") + digits[c >> 4] + digits[c & 15];
        } else {
            shown.append(cell, at, length);
        }
        at += length;
        ++characters;
    }
    return shown + "\"";
}

std::string cell_place(const std::string &path, std::size_t line, std::size_t column,
                       const std::string &name) {
    // A name from a file that is not what it claims may hold control bytes
    // or run long: shown escaped and cut, as a bad cell is.
    const bool plain = name.size() <= 40 && std::all_of(name.begin(), name.end(), [](char c) {
                           const unsigned char u = static_cast<unsigned char>(c);
                           return u >= 0x20 && u != 0x7F;
                       });
    return path + ", line " + std::to_string(line) + ", column " + std::to_string(column) + " (" +
           (plain ? name : shown_cell(name)) + ")";
}

}  // namespace pattlik_cli
