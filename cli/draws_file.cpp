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

}  // namespace

std::size_t draw_width(std::size_t variables) { return variables + variables * (variables + 1) / 2; }

Draws read_draws(const std::string &path, std::size_t variables) {
    const CsvTable table = read_csv(path);
    Draws draws;
    draws.width = draw_width(variables);
    if (table.header.cells.size() != draws.width)
        throw InputError(width_error(path + ", line " + std::to_string(table.header.line) +
                                         " (header)",
                                     table.header.cells.size(), variables));
    if (table.rows.empty()) throw InputError(path + " has a header but no draws");

    draws.count = table.rows.size();
    draws.values.reserve(draws.count * draws.width);
    for (const CsvRow &row : table.rows) {
        if (row.cells.size() != draws.width)
            throw InputError(width_error(path + ", line " + std::to_string(row.line),
                                         row.cells.size(), variables));
        for (std::size_t j = 0; j < draws.width; ++j) {
            const auto number = finite_number(row.cells[j]);
            if (!number)
                throw InputError(cell_place(path, row.line, j + 1, table.header.cells[j]) + ": \"" +
                                 row.cells[j] + "\" is not a finite number");
            draws.values.push_back(*number);
        }
        draws.lines.push_back(row.line);
    }
    return draws;
}

}  // namespace pattlik_cli
