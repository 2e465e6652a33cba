// A CSV file read into cells, each row remembering the line it came from.
#ifndef PATTLIK_CLI_CSV_TABLE_H
#define PATTLIK_CLI_CSV_TABLE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pattlik_cli {

struct CsvRow {
    std::size_t line = 0;  // 1-based line on which the row's first cell ends
    std::vector<std::string> cells;
};

struct CsvTable {
    std::string path;
    CsvRow header;
    std::vector<CsvRow> rows;
};

// Reads a whole file; blank lines are skipped.  Throws InputError when the
// file cannot be read, is malformed or has no header row.
CsvTable read_csv(const std::string &path);

}  // namespace pattlik_cli

#endif
