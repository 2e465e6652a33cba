// Reading one CSV cell as a number, and showing a cell in a message.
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

// A draw's value: a finite number as above, or NaN, Inf, -Inf or Infinity
// in any case, which the engine scores as a non-finite draw.  A number
// beyond the range of a double is not taken for an infinity.
std::optional<double> draw_value(const std::string &cell);

// A number the cell spells in full that is too large for a double.
bool beyond_double_range(const std::string &cell);

// The cell in double quotes, cut after 40 characters with "…" so that a
// stray quote swallowing the rest of a file does not flood the terminal;
// control characters are shown as \n, \t, \r or \xHH.
std::string shown_cell(const std::string &cell);

// "PATH, line L, column C (NAME)" for error messages.
std::string cell_place(const std::string &path, std::size_t line, std::size_t column,
                       const std::string &name);

}  // namespace pattlik_cli

#endif
