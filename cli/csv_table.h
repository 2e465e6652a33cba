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

// Hands every row to on_row in file order, the header first, until it
// returns false; blank lines are skipped and a leading byte-order mark
// dropped.  Returns the number of rows handed on.  Throws InputError when
// the file cannot be read or is malformed; when its first row is a single
// cell holding semicolons or tabs, the message says the file looks
// separated by them.
std::size_t read_csv_rows(const std::string &path,
                          const std::function<bool(const CsvRow &)> &on_row);

// " (PATH looks separated by semicolons: ...)" when text holds semicolons
// or tabs and no comma, else "".
std::string separator_hint(const std::string &path, const std::string &text);

}  // namespace pattlik_cli

#endif
