// The draws file: one draw per row, the library's packed layout.
#ifndef PATTLIK_CLI_DRAWS_FILE_H
#define PATTLIK_CLI_DRAWS_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pattlik_cli {

struct Draws {
    std::size_t count = 0;
    std::size_t width = 0;
    std::vector<double> values;     // row by row, count x width
    std::vector<std::size_t> lines;  // file line of each draw
};

// p means and the p(p+1)/2 entries of the covariance's upper triangle.
std::size_t draw_width(std::size_t variables);

// Throws InputError for a wrong number of columns, a cell that is not a
// finite number or a file without draws.
Draws read_draws(const std::string &path, std::size_t variables);

}  // namespace pattlik_cli

#endif
