#include "data_set.h"

#include <limits>
#include <map>

#include "cells.h"
#include "csv_table.h"
#include "input_error.h"

namespace pattlik_cli {
namespace {

// The pattern table and map tell variables apart by name; an empty name is
// most often a stray comma at the end of the header.
void check_names(const std::string &path, const CsvRow &header) {
    std::map<std::string, std::size_t> column_of;
    for (std::size_t j = 0; j < header.cells.size(); ++j) {
        const std::string &name = header.cells[j];
        const std::string place =
            path + ", line " + std::to_string(header.line) + ", column " + std::to_string(j + 1);
        if (name.empty()) throw InputError(place + ": the variable name is empty");
        const auto [earlier, added] = column_of.emplace(name, j + 1);
        if (!added)
            throw InputError(cell_place(path, header.line, j + 1, name) +
                             ": the variable name is already used by column " +
                             std::to_string(earlier->second));
    }
}

void add_row(DataSet &data, const std::string &path, const CsvRow &row) {
    const std::size_t width = data.variables();
    if (row.cells.size() != width)
        throw InputError(path + ", line " + std::to_string(row.line) + ": " +
                         std::to_string(row.cells.size()) + " cells, but the header names " +
                         std::to_string(width) + " variables");
    for (std::size_t j = 0; j < width; ++j) {
        const std::string &cell = row.cells[j];
        if (is_missing_cell(cell)) {
            data.values.push_back(std::numeric_limits<double>::quiet_NaN());
            continue;
        }
        const auto number = finite_number(cell);
        if (!number)
            throw InputError(cell_place(path, row.line, j + 1, data.names[j]) + ": \"" + cell +
                             "\" is not a finite number (a missing value is empty, NA or NaN)");
        data.values.push_back(*number);
    }
    ++data.rows;
}

}  // namespace

DataSet read_data(const std::string &path) {
    DataSet data;
    bool header = true;
    const std::size_t rows = read_csv_rows(path, [&](const CsvRow &row) {
        if (header) {
            check_names(path, row);
            data.names = row.cells;
        } else {
            add_row(data, path, row);
        }
        header = false;
    });
    if (rows == 0) throw InputError(path + " is empty: expected a header row");
    if (data.rows == 0) throw InputError(path + " has a header but no data rows");
    return data;
}

}  // namespace pattlik_cli
