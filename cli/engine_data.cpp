/*
 * Wraps the engine's calls so that failures surface as InputError and handles are owned.
 * data_from_rows and data_from_stats build prepared data from raw rows or from per-pattern
 * summaries, pattern_counts reads the patterns back, and make_prior builds a prior. Return codes
 * go through check_engine, and a raw handle is wrapped only after that check has passed.
 */
#include "engine_data.h"

#include <limits>

#include "data_set.h"
#include "input_error.h"
#include "stats_file.h"

namespace pattlik_cli {

// Running out of memory reads as "out of memory " followed by what, so callers then pass a phrase
// such as "preparing the data of data.csv", and otherwise the bare path.
void check_engine(int code, const std::string &what) {
    if (code == PATTLIK_OK) return;
    const std::string detail = pattlik_last_error();
    if (code == PATTLIK_E_NOMEM) throw InputError("out of memory " + what);
    throw InputError(what + ": " + detail);
}

EngineData data_from_rows(const DataSet &data, const std::string &path) {
    if (data.variables() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        throw InputError(path + ": too many variables");
    pattlik_data *handle = nullptr;
    const auto q = static_cast<std::int64_t>(data.rows);
    // The fourth argument, the distance between columns, stays at least 1 even with no rows.
    const int code = pattlik_data_from_rows(
        data.values.data(), q, static_cast<int>(data.variables()), q > 1 ? q : 1, &handle);
    // Gives the specific reason when no row has a value, ahead of the engine's own message.
    if (code == PATTLIK_E_DATA && data.unobserved_rows == data.rows)
        throw InputError(path + ": no row has an observed value");
    check_engine(code, code == PATTLIK_E_NOMEM ? "preparing the data of " + path : path);
    return EngineData(handle);
}

EngineData data_from_stats(const Stats &stats, const std::string &path) {
    std::vector<int> nobserved, vars;
    std::vector<std::int64_t> nrows;
    std::vector<double> means, scatters;
    // The engine takes flat arrays with the patterns end to end. Patterns observing {0, 1, 2} and
    // {0, 2} give nobserved {3, 2} and vars {0, 1, 2, 0, 2}.
    for (const PatternStats &pattern : stats.patterns) {
        nobserved.push_back(static_cast<int>(pattern.observed.size()));
        vars.insert(vars.end(), pattern.observed.begin(), pattern.observed.end());
        nrows.push_back(pattern.rows);
        means.insert(means.end(), pattern.mean.begin(), pattern.mean.end());
        scatters.insert(scatters.end(), pattern.scatter.begin(), pattern.scatter.end());
    }
    pattlik_data *handle = nullptr;
    const int code = pattlik_data_from_summaries(
        static_cast<int>(stats.variables.size()), static_cast<int>(stats.patterns.size()),
        nobserved.data(), vars.data(), nrows.data(), means.data(), scatters.data(), &handle);
    check_engine(code, code == PATTLIK_E_NOMEM ? "preparing the statistics of " + path : path);
    return EngineData(handle);
}

std::vector<PatternCount> pattern_counts(const pattlik_data *data) {
    const int p = pattlik_data_nvars(data);
    std::vector<PatternCount> counts(static_cast<std::size_t>(pattlik_data_npatterns(data)));
    // One buffer serves all patterns, p long because none observes more; only its first m entries
    // belong to the current one.
    std::vector<int> vars(static_cast<std::size_t>(p));
    for (std::size_t k = 0; k < counts.size(); ++k) {
        int m = 0;
        check_engine(
            pattlik_data_pattern(data, static_cast<int>(k), &m, vars.data(), &counts[k].rows),
            "reading pattern " + std::to_string(k + 1));
        counts[k].observed.assign(vars.begin(), vars.begin() + m);
    }
    return counts;
}

EnginePrior make_prior(const std::string &path, int p, const std::vector<double> &mu0,
                       double kappa0, double nu0, const std::vector<double> &lambda0) {
    pattlik_prior *prior = nullptr;
    const int code = pattlik_prior_create(p, mu0.data(), kappa0, nu0, lambda0.data(), &prior);
    if (code == PATTLIK_E_PRIOR)
        throw InputError(path + ": improper prior: " + pattlik_last_error());
    check_engine(code, code == PATTLIK_E_NOMEM ? "reading the prior " + path : path);
    return EnginePrior(prior);
}

}  // namespace pattlik_cli
