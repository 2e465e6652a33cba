// The normal-inverse-Wishart prior's hyperparameters, read from JSON and
// checked by the engine.
#ifndef PATTLIK_CLI_PRIOR_FILE_H
#define PATTLIK_CLI_PRIOR_FILE_H

#include <cstddef>
#include <string>

#include "engine_data.h"

namespace pattlik_cli {

// {"mu0": [p numbers], "kappa0": x, "nu0": x, "lambda0": [p rows of p numbers]}.
// Throws InputError for anything else, and for a prior that is not proper
// (with the engine's words for the rule it breaks).
EnginePrior read_prior(const std::string &path, std::size_t variables);

}  // namespace pattlik_cli

#endif
