// The data file: variable names and values, NaN where a value is missing.
#ifndef PATTLIK_CLI_DATA_SET_H
#define PATTLIK_CLI_DATA_SET_H

#include <cstddef>
#include <string>
#include <vector>

namespace pattlik_cli {

struct DataSet {
    std::vector<std::string> names;
    std::size_t rows = 0;
    std::vector<double> values;  // row by row, rows x names.size()

    double value(std::size_t row, std::size_t variable) const {
        return values[row * names.size() + variable];
    }
    std::size_t variables() const { return names.size(); }
};

// Throws InputError for an empty or repeated variable name, a ragged row, a
// cell that is not a number, or a file without data rows.
DataSet read_data(const std::string &path);

}  // namespace pattlik_cli

#endif
