/*
 * Turns the rows of a CSV file into named columns of numbers, with NaN marking a missing value.
 * read_data passes a callback to read_csv_rows: the first row goes through checked_names and fixes
 * the width, and each later row goes through read_data_row against that width. Problems are thrown
 * as InputError from inside the callback, with the place in the file. The counts gathered on the
 * way are what note_unobserved later reports.
 */
#include "data_set.h"

#include <cstdio>
#include <limits>
#include <map>
#include <new>

#include "cells.h"
#include "input_error.h"

namespace pattlik_cli {

// The pattern table and map tell variables apart by name, and draws name
// their columns after them; an empty name is most often a stray comma at
// the end of the header.
std::vector<std::string> checked_names(const std::string &path, const CsvRow &header) {
    // Maps each name to its 1-based column, the way columns are numbered in messages.
    std::map<std::string, std::size_t> column_of;
    for (std::size_t j = 0; j < header.cells.size(); ++j) {
        const std::string &name = header.cells[j];
        const std::string place =
            path + ", line " + std::to_string(header.line) + ", column " + std::to_string(j + 1);
        if (name.empty()) throw InputError(place + ": the variable name is empty");
        // emplace leaves an existing entry alone, so for a repeated name earlier points at its
        // first column. In a header x,y,x the third cell is refused as already used by column 1.
        const auto [earlier, added] = column_of.emplace(name, j + 1);
        if (!added)
            throw InputError(cell_place(path, header.line, j + 1, name) +
                             ": the variable name is already used by column " +
                             std::to_string(earlier->second));
    }
    return header.cells;
}

// out must have room for names.size() values. When a cell is refused, the cells before it have
// already been written there.
bool read_data_row(const std::string &path, const std::vector<std::string> &names,
                   const CsvRow &row, double *out) {
    const std::size_t width = names.size();
    // Checked before the loop, which indexes the cells by the header's width.
    if (row.cells.size() != width)
        throw InputError(path + ", line " + std::to_string(row.line) + ": " +
                         std::to_string(row.cells.size()) + " cells, but the header names " +
                         std::to_string(width) + " variables");
    bool observed = false;
    for (std::size_t j = 0; j < width; ++j) {
        const std::string &cell = row.cells[j];
        // Has to come before finite_number, which would find no finite number in an empty cell, NA
        // or NaN and so cause a refusal.
        if (is_missing_cell(cell)) {
            out[j] = std::numeric_limits<double>::quiet_NaN();
            continue;
        }
        const auto number = finite_number(cell);
        if (!number)
            throw InputError(cell_place(path, row.line, j + 1, names[j]) + ": " + shown_cell(cell) +
                             " is not a finite number (a missing value is empty, NA or NaN)");
        out[j] = *number;
        observed = true;
    }
    return observed;
}

// Collects each variable in its own vector, because the number of rows is unknown until the file
// ends, then joins them into the single block that DataSet holds.
DataSet read_data(const std::string &path) {
    DataSet data;
    std::vector<std::vector<double>> columns;
    std::vector<double> row_values;
    // Kept outside the callback so that the out-of-memory message can tell how far reading had
    // come.
    std::size_t line = 0;
    try {
        const std::size_t rows = read_csv_rows(path, [&](const CsvRow &row) {
            line = row.line;
            // Empty names mean that the header has not been seen. One row is enough to change
            // that, as blank lines are not handed on.
            if (data.names.empty()) {
                data.names = checked_names(path, row);
                columns.resize(data.variables());
                row_values.resize(data.variables());
                data.observed_per_variable.assign(data.variables(), 0);
                return true;
            }
            // Such a row is counted but still stored, all NaN, so data.rows includes it. Callers
            // compare the two counts to learn whether anything was observed at all.
            if (!read_data_row(path, data.names, row, row_values.data())) ++data.unobserved_rows;
            for (std::size_t j = 0; j < row_values.size(); ++j) {
                columns[j].push_back(row_values[j]);
                // NaN is the one value unequal to itself, so this counts observed values only.
                if (row_values[j] == row_values[j]) ++data.observed_per_variable[j];
            }
            ++data.rows;
            return true;
        });
        // rows includes the header, which separates an empty file from one with a header alone.
        if (rows == 0) throw InputError(path + " is empty: expected a header row");
        if (data.rows == 0) throw InputError(path + " has a header but no data rows");
        // Column after column, each freed once copied, so that the copy
        // adds little to what the columns held.
        data.values.reserve(data.rows * data.variables());
        // Gives values[j * rows + i] for row i of variable j: with 3 rows, the last value of the
        // second variable is at 1 * 3 + 2 = 5.
        for (std::vector<double> &column : columns) {
            data.values.insert(data.values.end(), column.begin(), column.end());
            std::vector<double>().swap(column);
        }
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory reading " + path + " (at line " + std::to_string(line) +
                         ", " + std::to_string(data.rows) + " rows read)");
    }
    return data;
}

// Returning false after the first row stops the reader, so a fault further down the file is not
// reported here.
std::vector<std::string> read_data_header(const std::string &path) {
    std::vector<std::string> names;
    bool seen = false;
    read_csv_rows(path, [&](const CsvRow &row) {
        names = checked_names(path, row);
        seen = true;
        return false;
    });
    if (!seen) throw InputError(path + " is empty: expected a header row");
    return names;
}

void note_unobserved(const std::string &path, const std::vector<std::string> &names,
                     std::size_t unobserved_rows,
                     const std::vector<std::size_t> &observed_per_variable) {
    if (unobserved_rows > 0)
        std::fprintf(stderr, "pattlik: %zu row%s of %s with nothing observed skipped\n",
                     unobserved_rows, unobserved_rows == 1 ? "" : "s", path.c_str());
    // An empty vector skips this part, which load uses to suppress the notes. Otherwise names must
    // be at least as long and in the same order.
    for (std::size_t j = 0; j < observed_per_variable.size(); ++j)
        if (observed_per_variable[j] == 0)
            std::fprintf(stderr,
                         "pattlik: variable %s (column %zu) of %s is never observed: the "
                         "log-likelihood does not depend on its mean or covariances\n",
                         names[j].c_str(), j + 1, path.c_str());
}

}  // namespace pattlik_cli
