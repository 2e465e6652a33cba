// pattlik: scores draws of a normal model against a CSV data file with
// missing values, and shows the data's missing-data patterns.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

#include "commands.h"
#include "input_error.h"

namespace {

using pattlik_cli::PatternOptions;
using pattlik_cli::ScoreOptions;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

CLI::App *add_score(CLI::App &app, ScoreOptions &options) {
    CLI::App *score = app.add_subcommand(
        "score", "Score each draw: log-likelihood of the data, or log-posterior with --prior");
    score->add_option("--data", options.data,
                      "CSV data: a header of variable names, one row per observation; "
                      "an empty cell, NA or NaN is missing")
        ->type_name("FILE")
        ->required();
    score->add_option("--draws", options.draws,
                      "CSV draws: a header, then per row the p means and the upper triangle "
                      "of the covariance packed column by column")
        ->type_name("FILE")
        ->required();
    score->add_option("--prior", options.prior,
                      "JSON normal-inverse-Wishart prior: mu0, kappa0, nu0, lambda0 (p rows)")
        ->type_name("FILE");
    score->add_option("--out", options.out, "write the scores CSV here instead of standard output")
        ->type_name("FILE");
    score->add_option("--threads", options.threads,
                      "score the draws in this many contiguous chunks at once (default: " +
                          std::to_string(options.threads) + ", the number of cores)")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u).description(""));
    return score;
}

CLI::App *add_patterns(CLI::App &app, PatternOptions &options) {
    CLI::App *patterns =
        app.add_subcommand("patterns", "Print the data's missing-data patterns");
    patterns->add_option("--data", options.data, "CSV data, as for score")
        ->type_name("FILE")
        ->required();
    patterns->add_option("--svg", options.svg, "also draw the pattern map into this SVG file")
        ->type_name("FILE");
    return patterns;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app("Scores normal-model draws against data with missing values.", "pattlik");
    app.require_subcommand(1);
    ScoreOptions score_options;
    score_options.threads = default_threads();
    PatternOptions pattern_options;
    CLI::App *score = add_score(app, score_options);
    CLI::App *patterns = add_patterns(app, pattern_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::ParseError &error) {
        std::fprintf(stderr, "pattlik: %s\nRun with --help for more information.\n", error.what());
        return exit_usage;
    }

    try {
        if (score->parsed()) return pattlik_cli::run_score(score_options);
        if (patterns->parsed()) return pattlik_cli::run_patterns(pattern_options);
    } catch (const pattlik_cli::InputError &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
        return exit_failure;
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
        return exit_failure;
    }
    return exit_usage;
}
