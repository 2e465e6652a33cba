// The subcommands, each returning the program's exit status.
#ifndef PATTLIK_CLI_COMMANDS_H
#define PATTLIK_CLI_COMMANDS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace pattlik_cli {

// data or stats, not both: where the variables and their values come from.
struct DataSource {
    std::string data, stats;
};

struct ScoreOptions {
    DataSource source;
    std::string draws, prior, out;  // prior and out empty when not given
    unsigned threads = 1;
    bool strict = false;
    bool exact_logdet = false;
    bool with_constant = false;
};

struct PatternOptions {
    DataSource source;
    std::string svg;  // empty when not given
};

struct SummariseOptions {
    std::vector<std::string> data;
    std::string out;
};

struct FitOptions {
    DataSource source;
    std::string out;  // empty when not given
    bool json = false;
    double tolerance = 1e-10;
    int max_iterations = 10000;
    unsigned threads = 1;
};

struct ImputeOptions {
    std::string data, draws, out;  // out empty when not given
    std::size_t draw = 1;          // 1-based
    bool seeded = false;           // seed given; otherwise one is drawn and named
    std::uint64_t seed = 0;
    bool conditional_mean = false;
};

// Exit status of a fit that stopped at the iteration limit: the last
// iterate is written all the same.
constexpr int exit_not_converged = 3;

// Each throws InputError; nothing reaches an output file unless all succeeded.
int run_score(const ScoreOptions &options);
int run_patterns(const PatternOptions &options);
int run_draws_header(const DataSource &source);
int run_summarise(const SummariseOptions &options);
int run_fit(const FitOptions &options);
int run_impute(const ImputeOptions &options);

}  // namespace pattlik_cli

#endif
