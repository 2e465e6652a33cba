// The normal-inverse-Wishart prior's hyperparameters, read from JSON and
// checked by the engine.
#ifndef PATTLIK_CLI_PRIOR_FILE_H
#define PATTLIK_CLI_PRIOR_FILE_H

#include <cstddef>
#include <string>
#include <vector>

#include "engine_data.h"

namespace pattlik_cli {

struct Prior {
    std::vector<double> mu0;
    double kappa0 = 0.0;
    double nu0 = 0.0;
    std::vector<double> lambda0;  // p x p, column by column as the engine takes it
};

// {"mu0": [p numbers], "kappa0": x, "nu0": x, "lambda0": [p rows of p numbers]},
// over the data's variables in their order.  Throws InputError for anything
// else, and for a prior that is not proper (in the engine's words for the
// rule it breaks).
Prior read_prior(const std::string &path, std::size_t variables);

// The prior over the variables order[0], order[1], ... of the file's.
EnginePrior engine_prior(const std::string &path, const Prior &prior,
                         const std::vector<std::size_t> &order);

}  // namespace pattlik_cli

#endif
