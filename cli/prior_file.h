// The normal-inverse-Wishart prior's hyperparameters, read from JSON.
#ifndef PATTLIK_CLI_PRIOR_FILE_H
#define PATTLIK_CLI_PRIOR_FILE_H

#include <cstddef>
#include <string>
#include <vector>

namespace pattlik_cli {

struct Prior {
    std::vector<double> mu0;
    double kappa0 = 0.0;
    double nu0 = 0.0;
    std::vector<double> lambda0;  // p x p, column by column as the library takes it
};

// {"mu0": [p numbers], "kappa0": x, "nu0": x, "lambda0": [p rows of p numbers]}.
// Throws InputError for anything else.
Prior read_prior(const std::string &path, std::size_t variables);

}  // namespace pattlik_cli

#endif
