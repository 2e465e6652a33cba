// Reading one CSV cell as a number.
#ifndef PATTLIK_CLI_CELLS_H
#define PATTLIK_CLI_CELLS_H

#include <optional>
#include <string>

namespace pattlik_cli {

// An empty cell, NA or NaN.
bool is_missing_cell(const std::string &cell);

// The finite number the whole cell spells (a leading + allowed), if any; a
// number too small for a double reads as the nearest one, 0 or subnormal.
std::optional<double> finite_number(const std::string &cell);

// "PATH, line L, column C (NAME)" for error messages.
std::string cell_place(const std::string &path, std::size_t line, std::size_t column,
                       const std::string &name);

}  // namespace pattlik_cli

#endif
