// The engine's prepared data and prior, owned, with its refusals turned
// into messages that name the file they came from.
#ifndef PATTLIK_CLI_ENGINE_DATA_H
#define PATTLIK_CLI_ENGINE_DATA_H

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "pattlik_engine.h"

namespace pattlik_cli {

struct DataSet;
struct Stats;

struct DataFree {
    void operator()(pattlik_data *data) const { pattlik_data_free(data); }
};
struct PriorFree {
    void operator()(pattlik_prior *prior) const { pattlik_prior_free(prior); }
};
using EngineData = std::unique_ptr<pattlik_data, DataFree>;
using EnginePrior = std::unique_ptr<pattlik_prior, PriorFree>;

// One missing-data pattern: its observed variables (0-based, ascending) and
// its row count.
struct PatternCount {
    std::vector<int> observed;
    std::int64_t rows = 0;
};

// The engine groups the rows itself.  Throws InputError naming path.
EngineData data_from_rows(const DataSet &data, const std::string &path);
EngineData data_from_stats(const Stats &stats, const std::string &path);

// The patterns in the engine's order: that of their first row.
std::vector<PatternCount> pattern_counts(const pattlik_data *data);

// Throws InputError naming path when the engine finds the prior improper.
EnginePrior make_prior(const std::string &path, int p, const std::vector<double> &mu0,
                       double kappa0, double nu0, const std::vector<double> &lambda0);

// Throws InputError("WHAT: the engine's message") for a failed call.
void check_engine(int code, const std::string &what);

}  // namespace pattlik_cli

#endif
