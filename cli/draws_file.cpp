#include "draws_file.h"

#include "cells.h"
#include "csv_table.h"
#include "input_error.h"

namespace pattlik_cli {
namespace {

std::string width_error(const std::string &where, std::size_t found, std::size_t variables) {
    const std::size_t triangle = variables * (variables + 1) / 2;
    return where + ": " + std::to_string(found) + " columns, but " +
           std::to_string(draw_width(variables)) + " are expected for " +
           std::to_string(variables) + " variables: " + std::to_string(variables) +
           " means, then the " + std::to_string(triangle) +
           " entries of the covariance's upper triangle, column by column";
}

void add_draw(Draws &draws, const std::string &path, const std::vector<std::string> &names,
              const CsvRow &row, std::size_t variables) {
    if (row.cells.size() != draws.width)
        throw InputError(
            width_error(path + ", line " + std::to_string(row.line), row.cells.size(), variables));
    for (std::size_t j = 0; j < draws.width; ++j) {
        const auto number = finite_number(row.cells[j]);
        if (!number)
            throw InputError(cell_place(path, row.line, j + 1, names[j]) + ": \"" + row.cells[j] +
                             "\" is not a finite number");
        draws.values.push_back(*number);
    }
    draws.lines.push_back(row.line);
    ++draws.count;
}

}  // namespace

std::size_t draw_width(std::size_t variables) { return variables + variables * (variables + 1) / 2; }

Draws read_draws(const std::string &path, std::size_t variables) {
    Draws draws;
    draws.width = draw_width(variables);
    std::vector<std::string> names;
    bool header = true;
    const std::size_t rows = read_csv_rows(path, [&](const CsvRow &row) {
        if (!header) return add_draw(draws, path, names, row, variables);
        if (row.cells.size() != draws.width)
            throw InputError(width_error(path + ", line " + std::to_string(row.line) + " (header)",
                                         row.cells.size(), variables));
        names = row.cells;
        header = false;
    });
    if (rows == 0) throw InputError(path + " is empty: expected a header row");
    if (draws.count == 0) throw InputError(path + " has a header but no draws");
    return draws;
}

}  // namespace pattlik_cli
