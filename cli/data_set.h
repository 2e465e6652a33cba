// The data file: variable names and values, NaN where a value is missing.
#ifndef PATTLIK_CLI_DATA_SET_H
#define PATTLIK_CLI_DATA_SET_H

#include <cstddef>
#include <string>
#include <vector>

#include "csv_table.h"

namespace pattlik_cli {

struct DataSet {
    std::vector<std::string> names;
    std::size_t rows = 0;
    std::size_t unobserved_rows = 0;                 // rows with nothing observed
    std::vector<std::size_t> observed_per_variable;  // observed values per variable
    std::vector<double> values;  // column by column, rows x names.size(), as the engine takes it

    std::size_t variables() const { return names.size(); }
};

// Throws InputError for an empty or repeated variable name, a ragged row, a
// cell that is not a number, a file without data rows, or storage that
// cannot be had for it.
DataSet read_data(const std::string &path);

// The checked header alone; the rest of the file is not read.
std::vector<std::string> read_data_header(const std::string &path);

// Checks a header row as read_data does and returns its names.
std::vector<std::string> checked_names(const std::string &path, const CsvRow &header);

// Reads a data row into out (names.size() values, NaN where missing);
// returns whether anything is observed.  Throws InputError as read_data.
bool read_data_row(const std::string &path, const std::vector<std::string> &names,
                   const CsvRow &row, double *out);

// Notes on standard error the rows with nothing observed and each variable
// observed nowhere; neither enters a score.
void note_unobserved(const std::string &path, const std::vector<std::string> &names,
                     std::size_t unobserved_rows,
                     const std::vector<std::size_t> &observed_per_variable);

}  // namespace pattlik_cli

#endif
