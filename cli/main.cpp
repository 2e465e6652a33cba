// pattlik: scores draws of a normal model against a CSV data file with
// missing values, shows the data's missing-data patterns, summarises large
// data into per-pattern statistics, finds the maximum-likelihood estimate and
// imputes the missing values under a draw.
#include <CLI/CLI.hpp>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <limits>
#include <new>
#include <string>
#include <thread>

#include "commands.h"
#include "input_error.h"
#include "pattlik_engine.h"

namespace {

using pattlik_cli::DataSource;
using pattlik_cli::FitOptions;
using pattlik_cli::ImputeOptions;
using pattlik_cli::PatternOptions;
using pattlik_cli::ScoreOptions;
using pattlik_cli::SummariseOptions;

// Returned once a command has thrown. A command's own return value passes through run unchanged,
// so other statuses can reach the shell as well.
constexpr int exit_failure = 1;
// Kept apart from exit_failure so that a script can tell a mistyped command line from a run that
// failed.
constexpr int exit_usage = 2;

// hardware_concurrency may return 0 when the number of cores is unknown; the maximum with 1 keeps
// the default from falling below what --threads accepts.
unsigned default_threads() { return std::max(1u, std::thread::hardware_concurrency()); }

const char *data_help =
    "CSV data: a header of variable names, one row per observation; an empty cell, NA or NaN "
    "is missing";

// --data FILE or --stats FILE, exactly one.
void add_source(CLI::App *command, DataSource &source, const std::string &data_text) {
    CLI::Option_group *group = command->add_option_group("Data", "one of --data and --stats");
    group->add_option("--data", source.data, data_text)->type_name("FILE");
    group
        ->add_option("--stats", source.stats,
                     "statistics file written by pattlik summarise, instead of --data")
        ->type_name("FILE");
    // The count applies to this group alone, so the command's other options do not enter into it.
    // Neither or both of the two is a ParseError, which main turns into exit status 2.
    group->require_option(1);
}

// Each option is bound to a field of options by reference, and CLI11 writes the fields during
// app.parse. options must therefore outlive the parse, which is why main holds it. The pointer
// returned belongs to app; run asks it whether this command was the one given.
CLI::App *add_score(CLI::App &app, ScoreOptions &options) {
    CLI::App *score = app.add_subcommand(
        "score", "Score each draw: log-likelihood of the data, or log-posterior with --prior");
    score->footer(
        "Writes draw,loglik,status (logpost with --prior): status ok, ill-conditioned (scored; a "
        "covariance block is nearly singular), not-positive-definite (score -inf) or nonfinite "
        "(a NaN or infinite value in the draw; score nan). Exit status 0 once the scores are "
        "written, with a line on standard error when some draws were not ok.");
    add_source(score, options.source, data_help);
    score
        ->add_option("--draws", options.draws,
                     "CSV draws, one per row, columns named mean_NAME and cov_NAME_NAME after the "
                     "variables, in any order (pattlik draws-header prints them)")
        ->type_name("FILE")
        ->required();
    score
        ->add_option("--prior", options.prior,
                     "JSON normal-inverse-Wishart prior: mu0, kappa0, nu0, lambda0 (p rows); "
                     "refused unless proper (kappa0 >= 0, nu0 > p - 1, lambda0 positive definite)")
        ->type_name("FILE");
    score->add_option("--out", options.out, "write the scores CSV here instead of standard output")
        ->type_name("FILE");
    // The help text is built here from the present value of options.threads, so main has to set
    // the default before calling add_score: with 8 cores it reads "default: 8". Range refuses 0
    // and 4097 while parsing; its empty description keeps the limits from being added to the N
    // shown in the help.
    score
        ->add_option(
            "--threads", options.threads,
            "split the draws over this many threads (default: " + std::to_string(options.threads) +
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
    // Not bound through add_source, because there is no --stats here and --data takes a list.
    // expected(1, -1) means at least one file and no upper limit, so in "--data a.csv b.csv --out
    // s.json" the list ends at --out.
    summarise
        ->add_option("--data", options.data,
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

CLI::App *add_fit(CLI::App &app, FitOptions &options) {
    CLI::App *fit = app.add_subcommand(
        "fit", "The maximum-likelihood estimate of the mean and covariance, with standard errors");
    fit->footer(
        "Prints the variables, the mean with standard errors, the covariance and the standard "
        "errors of its elements (from the observed information) as tables, the log-likelihood "
        "at the estimate (exact log-determinant, with the 2 pi constant), the iterations, "
        "whether the estimate converged and the largest gradient, numbers to 8 significant "
        "digits. --json prints one object instead, every number in its shortest round-trip "
        "form: {\"variables\": [names], \"mean\": [p], \"se_mean\": [p], \"cov\": [p rows], "
        "\"se_cov\": [p rows], \"loglik\": x, \"iterations\": n, \"converged\": true|false, "
        "\"max_gradient\": x}, a standard error that cannot be had being null. Exit status 0; "
        "3 when the iteration limit is reached, with the last iterate written and a warning on "
        "standard error; 1 for data that cannot identify the estimate (a variable never "
        "observed, a pair never observed together, a singular covariance), named on standard "
        "error.");
    add_source(fit, options.source, "CSV data, as for score");
    fit->add_flag("--json", options.json, "print one JSON object instead of the tables");
    fit->add_option(
           "--tolerance", options.tolerance,
           "converged when the log-likelihood changes by at most X (1 + |loglik|) and "
           "every parameter by at most X (1 + |value|) between iterations (default: 1e-10)")
        ->type_name("X")
        ->check(CLI::Validator(
            [](std::string &text) -> std::string {
                // strtod gives 0 for text that is no number and an infinity for one too large,
                // such as 1e999; the tests below refuse both, and negative values and NaN too.
                // CLI11 takes an empty string as accepted and anything else as the error message.
                const double value = std::strtod(text.c_str(), nullptr);
                return value > 0.0 && std::isfinite(value)
                           ? ""
                           : "must be a positive finite number, not " + text;
            },
            ""));
    fit->add_option("--max-iterations", options.max_iterations,
                    "stop after N iterations of the accelerated EM (default: 10000)")
        ->type_name("N")
        ->check(CLI::Range(1, std::numeric_limits<int>::max()).description(""));
    fit->add_option("--threads", options.threads,
                    "threads for the standard errors (default: " + std::to_string(options.threads) +
                        ", the number of cores); the numbers are the same for any number")
        ->type_name("N")
        ->check(CLI::Range(1u, 4096u).description(""));
    fit->add_option("--out", options.out, "write the report here instead of standard output")
        ->type_name("FILE");
    return fit;
}

// A whole number from least to 2^64 - 1, digits only: CLI11 itself would
// take "-1" for an unsigned option and wrap it round.
CLI::Validator whole_number(std::uint64_t least) {
    // least is captured by value because the validator is stored with its option and called during
    // the parse, after this function has returned.
    return CLI::Validator(
        [least](std::string &text) -> std::string {
            std::uint64_t value = 0;
            const char *end = text.data() + text.size();
            const auto result = std::from_chars(text.data(), end, value);
            // Together these leave only plain digits in range. from_chars takes no sign for an
            // unsigned value, so "-1" stops at its first character; "12x" stops before the end;
            // 18446744073709551616 is read to its end but sets ec to out of range; "0" with least
            // = 1 fails the last test.
            if (text.empty() || result.ptr != end || result.ec != std::errc() || value < least)
                return "must be a whole number from " + std::to_string(least) +
                       " to 18446744073709551615, not " + text;
            return "";
        },
        "");
}

CLI::App *add_impute(CLI::App &app, ImputeOptions &options) {
    CLI::App *impute = app.add_subcommand(
        "impute", "Write the data with their missing values imputed under one draw");
    impute->footer(
        "Writes the data CSV with the same header and rows in the same order, each missing value "
        "drawn from its normal distribution given the row's observed values under the draw "
        "(or set to its conditional mean with --conditional-mean); a row with nothing observed "
        "is drawn whole. Observed values are written as the numbers they were read as, every "
        "value in its shortest round-trip form. A draw that holds a NaN or infinite value or "
        "whose covariance is not positive definite is refused.");
    // Bound directly and not through add_source: the output is the rows themselves, which
    // per-pattern statistics do not hold.
    impute->add_option("--data", options.data, data_help)->type_name("FILE")->required();
    impute
        ->add_option("--draws", options.draws,
                     "CSV draws, as for score: columns named mean_NAME and cov_NAME_NAME")
        ->type_name("FILE")
        ->required();
    // The user counts draws from 1 while Imputation::draw counts from 0, so 0 is refused here.
    // Whether K is too large cannot be checked until the draws file has been read.
    impute
        ->add_option("--draw", options.draw, "the draw to impute with, counted from 1 (default: 1)")
        ->type_name("K")
        ->check(whole_number(1));
    // A least value of 0 opens the whole 64-bit range. As 0 is itself a valid seed, it cannot
    // stand for "none given"; main records that separately in options.seeded.
    impute
        ->add_option("--seed", options.seed,
                     "seed of the random draws, 0 to 2^64 - 1: the same seed gives the same file "
                     "(default: a new seed, named on standard error)")
        ->type_name("N")
        ->check(whole_number(0));
    impute->add_flag("--conditional-mean", options.conditional_mean,
                     "set each missing value to its conditional mean instead of drawing it");
    impute
        ->add_option("--out", options.out,
                     "write the completed data here instead of standard output")
        ->type_name("FILE");
    return impute;
}

// Pointers to subcommands owned by app, valid as long as app is.
struct Commands {
    CLI::App *score, *patterns, *header, *summarise, *fit, *impute;
};

// Passes the result of the parsed command on as the exit status. With exactly one subcommand
// parsed, the order of the tests does not matter, and the last return is reached only if a
// subcommand is added without a line here.
int run(const Commands &commands, const ScoreOptions &score_options,
        const PatternOptions &pattern_options, const DataSource &header_source,
        const SummariseOptions &summarise_options, const FitOptions &fit_options,
        const ImputeOptions &impute_options) {
    if (commands.score->parsed()) return pattlik_cli::run_score(score_options);
    if (commands.patterns->parsed()) return pattlik_cli::run_patterns(pattern_options);
    if (commands.header->parsed()) return pattlik_cli::run_draws_header(header_source);
    if (commands.summarise->parsed()) return pattlik_cli::run_summarise(summarise_options);
    if (commands.fit->parsed()) return pattlik_cli::run_fit(fit_options);
    if (commands.impute->parsed()) return pattlik_cli::run_impute(impute_options);
    return exit_usage;
}

}  // namespace

// Works in three steps: the add_ functions bind the option structs below, app.parse fills them,
// and run hands the chosen one to its command. Errors of the parse and of the run are caught apart
// because they end in different exit statuses.
int main(int argc, char **argv) {
    CLI::App app("Scores normal-model draws against data with missing values.", "pattlik");
    // Exactly one, so plain "pattlik" is a ParseError; run relies on this.
    app.require_subcommand(1);
    app.set_version_flag("--version", std::string("pattlik ") + pattlik_version(),
                         "print the version and exit");
    ScoreOptions score_options;
    score_options.threads = default_threads();
    PatternOptions pattern_options;
    DataSource header_source;
    SummariseOptions summarise_options;
    FitOptions fit_options;
    fit_options.threads = default_threads();
    ImputeOptions impute_options;
    Commands commands;
    commands.score = add_score(app, score_options);
    commands.patterns = add_patterns(app, pattern_options);
    commands.header = add_draws_header(app, header_source);
    commands.summarise = add_summarise(app, summarise_options);
    commands.fit = add_fit(app, fit_options);
    commands.impute = add_impute(app, impute_options);

    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp &help) {
        // The three classes caught first derive from ParseError, so they have to come before it.
        // app.exit prints the help or version text and returns 0, where the ParseError branch
        // would report an error and return 2.
        return app.exit(help);
    } catch (const CLI::CallForAllHelp &help) {
        return app.exit(help);
    } catch (const CLI::CallForVersion &version) {
        return app.exit(version);
    } catch (const CLI::ParseError &error) {
        // Not left to app.exit, which would return CLI11's own error codes instead of 2.
        std::fprintf(stderr, "pattlik: %s\nRun with --help for more information.\n", error.what());
        return exit_usage;
    }

    // Known only after the parse. Counting the uses of the option tells "--seed 0" from no seed at
    // all.
    impute_options.seeded = commands.impute->get_option("--seed")->count() > 0;
    try {
        return run(commands, score_options, pattern_options, header_source, summarise_options,
                   fit_options, impute_options);
    } catch (const pattlik_cli::InputError &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
    } catch (const std::bad_alloc &) {
        // Caught ahead of std::exception, its base class, whose branch would print the library's
        // what() text instead of this plain message.
        std::fprintf(stderr, "pattlik: out of memory\n");
    } catch (const std::exception &error) {
        std::fprintf(stderr, "pattlik: %s\n", error.what());
    }
    return exit_failure;
}
