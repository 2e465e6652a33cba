// pattlik: scores draws of a normal model against a CSV data file with
// missing values, shows the data's missing-data patterns, and summarises
// large data into per-pattern statistics.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <new>
#include <string>
#include <thread>

#include "commands.h"
#include "input_error.h"
#include "pattlik_engine.h"

namespace {

using pattlik_cli::DataSource;
using pattlik_cli::PatternOptions;
using pattlik_cli::ScoreOptions;
using pattlik_cli::SummariseOptions;

constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

const char *data_help =
    "CSV data: a header of variable names, one row per observation; an empty cell, NA or NaN "
    "is missing";

// --data FILE or --stats FILE, exactly one.
void add_source(CLI::App *command, DataSource &source, const std::string &data_text) {
    CLI::Option_group *group =
        command->add_option_group("Data", "one of --data and --stats");
    group->add_option("--data", source.data, data_text)->type_name("FILE");
    group->add_option("--stats", source.stats,
                      "statistics file written by pattlik summarise, instead of --data")
        ->type_name("FILE");
    group->require_option(1);
}

CLI::App *add_score(CLI::App &app, ScoreOptions &options) {
    CLI::App *score = app.add_subcommand(
        "score", "Score each draw: log-likelihood of the data, or log-posterior with --prior");
    score->footer(
        "Writes draw,loglik,status (logpost with --prior): status ok, ill-conditioned (scored; a "
        "covariance block is nearly singular), not-positive-definite (score -inf) or nonfinite "
        "(a NaN or infinite value in the draw; score nan). Exit status 0 once the scores are "
        "written, with a line on standard error when some draws were not ok.");
    add_source(score, options.source, data_help);
    score->add_option("--draws", options.draws,
                      "CSV draws, one per row, columns named mean_NAME and cov_NAME_NAME after the "
                      "variables, in any order (pattlik draws-header prints them)")
        ->type_name("FILE")
        ->required();
    score->add_option("--prior", options.prior,
                      "JSON normal-inverse-Wishart prior: mu0, kappa0, nu0, lambda0 (p rows); "
                      "refused unless proper (kappa0 >= 0, nu0 > p - 1, lambda0 positive definite)")
        ->type_name("FILE");
    score->add_option("--out", options.out, "write the scores CSV here instead of standard output")
        ->type_name("FILE");
    score->add_option("--threads", options.threads,
                      "split the draws over this many threads (default: " +
                          std::to_string(options.threads) +
                          ", the number of cores); the scores are bit for bit the same for any "
                          "number")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u).description(""));
    score->add_flag("--strict", options.strict,
                    "stop at the first draw that is not positive definite or not finite: name it, "
                    "write no scores and exit with status 1");
    score->add_flag("--exact-logdet", options.exact_logdet,
                    "log-determinants as natural logarithms from the Cholesky factor, instead of "
                    "the default e * 2.3025851249694824 + ln m for det = m * 10^e that earlier "
                    "scores of this kind were computed with");
    score->add_flag("--with-constant", options.with_constant,
                    "add -0.5 ln(2 pi) per observed value; with --exact-logdet the log-likelihood "
                    "is then the true log density of the observed data");
    return score;
}

CLI::App *add_patterns(CLI::App &app, PatternOptions &options) {
    CLI::App *patterns = app.add_subcommand("patterns", "Print the data's missing-data patterns");
    add_source(patterns, options.source, "CSV data, as for score");
    patterns->add_option("--svg", options.svg, "also draw the pattern map into this SVG file")
        ->type_name("FILE");
    return patterns;
}

CLI::App *add_draws_header(CLI::App &app, DataSource &source) {
    CLI::App *header = app.add_subcommand(
        "draws-header", "Print the header a draws file over the data's variables starts with");
    add_source(header, source, "CSV data, as for score (only its header is read)");
    return header;
}

CLI::App *add_summarise(CLI::App &app, SummariseOptions &options) {
    CLI::App *summarise = app.add_subcommand(
        "summarise",
        "Write each missing-data pattern's row count, mean and centred scatter, all that scoring "
        "needs of the data, reading the files in chunks");
    summarise->add_option("--data", options.data,
                          "CSV data files, read one after the other as one data set; each has "
                          "the same header")
        ->type_name("FILE...")
        ->required()
        ->expected(1, -1);
    summarise->add_option("--out", options.out, "the JSON statistics file, for score --stats")
        ->type_name("STATS")
        ->required();
    return summarise;
}

int run(CLI::App *score, CLI::App *patterns, CLI::App *header, CLI::App *summarise,
        const ScoreOptions &score_options, const PatternOptions &pattern_options,
        const DataSource &header_source, const SummariseOptions &summarise_options) {
    if (score->parsed()) return pattlik_cli::run_score(score_options);
    if (patterns->parsed()) return pattlik_cli::run_patterns(pattern_options);
    if (header->parsed()) return pattlik_cli::run_draws_header(header_source);
    if (summarise->parsed()) return pattlik_cli::run_summarise(summarise_options);
    return exit_usage;
}

}  // namespace

int main(int argc, char **argv) {
    CLI::App app("Scores normal-model draws against data with missing values.", "pattlik");
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pattlik ") + pattlik_version(),
                         "print the version and exit");
    ScoreOptions score_options;
    score_options.threads = default_threads();
    PatternOptions pattern_options;
    DataSource header_source;
    SummariseOptions summarise_options;
    CLI::App *score = add_score(app, score_options);
    CLI::App *patterns = add_patterns(app, pattern_options);
    CLI::App *header = add_draws_header(app, header_source);
    CLI::App *summarise = add_summarise(app, summarise_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::ParseError &error) {
        std::fprintf(stderr, "pattlik: %s\nRun with --help for more information.\n", error.what());
        return exit_usage;
    }

    try {
        return run(score, patterns, header, summarise, score_options, pattern_options, header_source,
                   summarise_options);
    } catch (const pattlik_cli::InputError &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "pattlik: out of memory\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
    }
    return exit_failure;
}
