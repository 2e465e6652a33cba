// The draws file: one draw per row, its columns named after the data's
// variables, mean_NAME and cov_NAME_NAME, in any order.
#ifndef PATTLIK_CLI_DRAWS_FILE_H
#define PATTLIK_CLI_DRAWS_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pattlik_cli {

struct Draws {
    std::size_t count = 0;
    std::size_t width = 0;
    // The variables in the order of the draws' mean columns, as indices of
    // the data's; the data are scored in this order, so that data with
    // their columns in another order give the same scores bit for bit.
    std::vector<std::size_t> order;
    // Row by row, count x width, each row in the engine's packed layout over
    // the variables in that order: the p means, then the upper triangle of
    // the covariance packed by columns.
    std::vector<double> values;
    std::vector<std::size_t> lines;  // file line of each draw
};

// Where the variable names came from, for messages: "--data data.csv".
struct NameSource {
    std::string option, path;
};

// The header of the packed layout: mean_NAME per variable, then cov_A_B
// for each element of the upper triangle, column by column.
std::vector<std::string> draw_column_names(const std::vector<std::string> &variables);

// The columns may come in any order; a cov_A_B column may name its pair
// either way round.  Names are matched exactly, case and all.  Throws InputError for a file without
// a header (its first row numbers), a column name that is unknown, repeated or missing, a ragged
// row, a cell that is not a number, or a file without draws.
Draws read_draws(const std::string &path, const std::vector<std::string> &variables,
                 const NameSource &source);

}  // namespace pattlik_cli

#endif
