// Reading a CSV file row by row, each row knowing the line it came from.
#ifndef PATTLIK_CLI_CSV_TABLE_H
#define PATTLIK_CLI_CSV_TABLE_H

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace pattlik_cli {

struct CsvRow {
    std::size_t line = 0;  // 1-based line on which the row's first cell ends
    std::vector<std::string> cells;
};

// Hands every row to on_row in file order, the header first; blank lines are
// skipped and a leading byte-order mark dropped.  Returns the number of rows.
// Throws InputError when the file cannot be read or is malformed.
std::size_t read_csv_rows(const std::string &path,
                          const std::function<void(const CsvRow &)> &on_row);

}  // namespace pattlik_cli

#endif
