// The two subcommands, each returning the program's exit status.
#ifndef PATTLIK_CLI_COMMANDS_H
#define PATTLIK_CLI_COMMANDS_H

#include <string>

namespace pattlik_cli {

struct ScoreOptions {
    std::string data, draws, prior, out;  // prior and out empty when not given
    unsigned threads = 1;
};

struct PatternOptions {
    std::string data, svg;  // svg empty when not given
};

// Both throw InputError; nothing reaches an output file unless all succeeded.
int run_score(const ScoreOptions &options);
int run_patterns(const PatternOptions &options);

}  // namespace pattlik_cli

#endif
