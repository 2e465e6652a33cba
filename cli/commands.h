// The subcommands, each returning the program's exit status.
#ifndef PATTLIK_CLI_COMMANDS_H
#define PATTLIK_CLI_COMMANDS_H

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

// Each throws InputError; nothing reaches an output file unless all succeeded.
int run_score(const ScoreOptions &options);
int run_patterns(const PatternOptions &options);
int run_draws_header(const DataSource &source);
int run_summarise(const SummariseOptions &options);

}  // namespace pattlik_cli

#endif
