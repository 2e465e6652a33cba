// Completing the data file with one draw: its missing values drawn from
// their conditional normal given each row's observed values, or set to the
// conditional means.
#ifndef PATTLIK_CLI_IMPUTATION_H
#define PATTLIK_CLI_IMPUTATION_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "data_set.h"
#include "draws_file.h"

namespace pattlik_cli {

struct Imputation {
    std::size_t draw = 0;  // 0-based, below draws.count
    std::uint64_t seed = 0;
    bool conditional_mean = false;
};

// The data file completed: its header, then its rows in their order, an
// observed value as the shortest text of the double it was read as, an
// imputed one in its shortest round-trip form.  The rows are completed in
// the order of the draws' variables, so that data with their columns in
// another order give the same values.  Throws InputError naming the draw
// (draws_path, its line) when it holds a NaN or infinite value or its
// covariance is not positive definite.
std::string completed_csv(const DataSet &data, const Draws &draws, const std::string &draws_path,
                          const Imputation &imputation);

}  // namespace pattlik_cli

#endif
