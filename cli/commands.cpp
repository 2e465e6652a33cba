/*
 * Carries out each subcommand: a run_ function takes parsed options, reads its inputs, calls the
 * engine or a helper, writes the result and returns the exit status. Where a command can write a
 * file, the PendingFile is set up before any reading and committed only once the whole text
 * exists, so an error on the way leaves by exception before the commit. Data from either kind of
 * source pass through Loaded, which load fills, reorder may permute and engine_data converts.
 * Notes about a result go to standard error after it is written, keeping standard output for the
 * result itself.
 */
#include "commands.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>
#include <random>

#include "data_set.h"
#include "draws_file.h"
#include "engine_data.h"
#include "fit_report.h"
#include "imputation.h"
#include "input_error.h"
#include "output.h"
#include "pattern_map.h"
#include "pattern_summary.h"
#include "prior_file.h"
#include "scoring.h"
#include "stats_file.h"
#include "summarise.h"

namespace pattlik_cli {
namespace {

// Null stands for "no file asked for": write_out then uses standard output, and run_patterns draws
// no map.
std::unique_ptr<PendingFile> pending(const std::string &option, const std::string &path,
                                     const std::vector<InputFile> &inputs) {
    return path.empty() ? nullptr : std::make_unique<PendingFile>(option, path, inputs);
}

// A statistics path wins whenever it is set, the same test load makes, so messages name the file
// that was really read.
NameSource name_source(const DataSource &source) {
    return source.stats.empty() ? NameSource{"--data", source.data}
                                : NameSource{"--stats", source.stats};
}

InputFile input_of(const DataSource &source) {
    const NameSource name = name_source(source);
    return InputFile{name.option, name.path};
}

// The data as read, from a data file or a statistics file, with its
// variable names and the rows nothing is known of.
struct Loaded {
    std::vector<std::string> names;
    // Tells which of data and stats is filled; the other keeps its defaults and must not be
    // consulted.
    bool from_stats = false;
    DataSet data;
    Stats stats;
    // Filled for both kinds of source, so callers need not ask which one it was.
    std::size_t unobserved_rows = 0;
};

// The pattern table shows the rows with nothing observed itself: no note
// of them then.  The fit refuses a variable never observed in its own words.
Loaded load(const DataSource &source, bool note_rows = true, bool note_variables = true) {
    Loaded loaded;
    if (!source.stats.empty()) {
        loaded.from_stats = true;
        loaded.stats = read_stats(source.stats);
        // Counts patterns, not rows, that observe each variable. That is enough, because
        // note_unobserved only asks whether a count is zero.
        std::vector<std::size_t> observed(loaded.stats.variables.size(), 0);
        for (const PatternStats &pattern : loaded.stats.patterns)
            for (int j : pattern.observed) observed[static_cast<std::size_t>(j)] += 1;
        loaded.names = loaded.stats.variables;
        loaded.unobserved_rows = static_cast<std::size_t>(loaded.stats.skipped_rows);
        // An empty vector gives note_unobserved no variables to go through, which silences those
        // notes.
        if (!note_variables) observed.clear();
        note_unobserved(source.stats, loaded.names, note_rows ? loaded.unobserved_rows : 0,
                        observed);
        return loaded;
    }
    loaded.data = read_data(source.data);
    loaded.names = loaded.data.names;
    loaded.unobserved_rows = loaded.data.unobserved_rows;
    // With nothing observed at all, the refusal that follows says it all.
    if (loaded.unobserved_rows < loaded.data.rows)
        note_unobserved(
            source.data, loaded.names, note_rows ? loaded.unobserved_rows : 0,
            note_variables ? loaded.data.observed_per_variable : std::vector<std::size_t>());
    return loaded;
}

// Lets reorder return without copying anything when the draws already use the order of the data;
// an empty order counts as identity too.
bool is_identity(const std::vector<std::size_t> &order) {
    for (std::size_t k = 0; k < order.size(); ++k)
        if (order[k] != k) return false;
    return true;
}

// Puts the variables in the given order: order[k] is the k-th variable's
// index as read.
void reorder(Loaded &loaded, const std::vector<std::size_t> &order) {
    if (is_identity(order)) return;
    const std::size_t p = order.size();
    std::vector<std::string> names(p);
    for (std::size_t k = 0; k < p; ++k) names[k] = loaded.names[order[k]];
    loaded.names = names;
    if (!loaded.from_stats) {
        DataSet &data = loaded.data;
        // Values lie column by column, so a variable moves as one block of data.rows numbers. With
        // 3 rows and order {2, 0, 1}, new column 0 is copied from old offset 6, column 1 from
        // offset 0 and column 2 from offset 3.
        std::vector<double> values(data.values.size());
        for (std::size_t k = 0; k < p; ++k)
            std::copy_n(data.values.begin() + static_cast<std::ptrdiff_t>(order[k] * data.rows),
                        data.rows, values.begin() + static_cast<std::ptrdiff_t>(k * data.rows));
        data.values.swap(values);
        data.names = names;
        return;
    }
    // The inverse of order: rank[old index] is the new index. Order {2, 0, 1} gives rank {1, 2,
    // 0}. The patterns store old indices, so they need this direction and not order itself.
    std::vector<int> rank(p);
    for (std::size_t k = 0; k < p; ++k) rank[order[k]] = static_cast<int>(k);
    loaded.stats.variables = names;
    for (PatternStats &pattern : loaded.stats.patterns) {
        const std::size_t m = pattern.observed.size();
        // Positions within the pattern, in the pattern's new order.
        std::vector<std::size_t> from(m);
        for (std::size_t i = 0; i < m; ++i) from[i] = i;
        // Sorting positions instead of the indices themselves keeps the way back to the old mean
        // and scatter entries. With rank {1, 2, 0}, a pattern observing {0, 2} has new indices 1
        // and 0, so from becomes {1, 0} and the pattern observes {0, 1} afterwards, in ascending
        // order.
        std::sort(from.begin(), from.end(), [&](std::size_t a, std::size_t b) {
            return rank[static_cast<std::size_t>(pattern.observed[a])] <
                   rank[static_cast<std::size_t>(pattern.observed[b])];
        });
        // Built apart from pattern, because the loops below still read the old entries through
        // from; writing in place would overwrite some of them before their turn.
        PatternStats moved;
        moved.rows = pattern.rows;
        moved.scatter.resize(m * m);
        // Mean and scatter follow the same permutation as observed, the scatter in both its rows
        // and its columns. For from {1, 0}, the new entry (0, 1) is the old entry (1, 0).
        for (std::size_t i = 0; i < m; ++i) {
            moved.observed.push_back(rank[static_cast<std::size_t>(pattern.observed[from[i]])]);
            moved.mean.push_back(pattern.mean[from[i]]);
            for (std::size_t j = 0; j < m; ++j)
                moved.scatter[i * m + j] = pattern.scatter[from[i] * m + from[j]];
        }
        pattern = std::move(moved);
    }
}

// Converts the variables in the order they have at the time of the call, so any reorder has to
// come first. The path handed on belongs to the same source that from_stats selects.
EngineData engine_data(const Loaded &loaded, const DataSource &source) {
    return loaded.from_stats ? data_from_stats(loaded.stats, source.stats)
                             : data_from_rows(loaded.data, source.data);
}

// The data as the engine holds them, with the names of its variables.
struct Prepared {
    // Must be in the order of the variables in data, since pattern_variables looks names up by the
    // engine's indices.
    std::vector<std::string> names;
    EngineData data;
};

// k is the 0-based pattern index and must not be negative. The counts are worked out afresh on
// each call, which is acceptable because only the message for a failed draw needs them.
std::string pattern_variables(const pattlik_data *data, int k,
                              const std::vector<std::string> &names) {
    std::vector<PatternCount> counts = pattern_counts(data);
    std::string list;
    for (int j : counts[static_cast<std::size_t>(k)].observed)
        list += (list.empty() ? "" : ", ") + names[static_cast<std::size_t>(j)];
    return list;
}

// Why a draw could not be scored, for --strict.
std::string failure_reason(const Scores &scores, std::size_t r, const Prepared &prepared) {
    // Status is tested first: a draw with a non-finite value is explained by that alone, without
    // looking at its info.
    if (scores.status[r] == PATTLIK_DRAW_NONFINITE) return "it holds a NaN or infinite value";
    const pattlik_draw_info &info = scores.info[r];
    // A negative pattern means the failure belongs to no pattern but to the full covariance. It
    // has to be caught before the pattern is used as an index below.
    if (info.pattern < 0)
        return "its covariance is not positive definite (leading order " +
               std::to_string(info.order) + "), which the prior term needs";
    return "its covariance over pattern " + std::to_string(info.pattern + 1) + "'s variables (" +
           pattern_variables(prepared.data.get(), info.pattern, prepared.names) +
           ") is not positive definite (leading order " + std::to_string(info.order) + ")";
}

// One line on standard error when some draws were not ok.
void note_statuses(const Scores &scores, const Draws &draws, const std::string &path) {
    // One slot per status, slot 0 being the draws that are ok. Statuses 0, 2, 0, 1 give counts {2,
    // 1, 1, 0}, reported as 2 of 4 draws not ok, the first being draw 2.
    std::size_t counts[4] = {0, 0, 0, 0};
    // The value scores.scored is past the last index and so means that no such draw has been found
    // yet.
    std::size_t first = scores.scored;
    for (std::size_t r = 0; r < scores.scored; ++r) {
        const int status = scores.status[r];
        // The range test keeps the index inside the four slots.
        ++counts[status >= 0 && status < 4 ? status : 0];
        if (status != PATTLIK_DRAW_OK && first == scores.scored) first = r;
    }
    if (first == scores.scored) return;
    std::string kinds;
    // Starts at 1 to leave out the ok draws, and names only the kinds that occurred.
    for (int status = 1; status < 4; ++status)
        if (counts[status] > 0)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(counts[status]) + " " +
                     status_name(status);
    std::fprintf(stderr,
                 "pattlik: %zu of %zu draws not ok (%s); the first is draw %zu (%s, line %zu); "
                 "see the status column\n",
                 scores.scored - counts[0], scores.scored, kinds.c_str(), first + 1, path.c_str(),
                 draws.lines[first]);
}

// Borrows out, which stays owned by the caller; null selects standard output.
void write_out(const PendingFile *out, const std::string &text) {
    if (out)
        out->commit(text);
    else
        write_stdout(text);
}

}  // namespace

// Scores every draw against the data. The draws file decides the order of the variables: its
// columns are matched to the names as loaded, then data, names and prior are all brought to
// draws.order before the engine sees them.
int run_score(const ScoreOptions &options) {
    std::vector<InputFile> inputs = {input_of(options.source), {"--draws", options.draws}};
    if (!options.prior.empty()) inputs.push_back({"--prior", options.prior});
    // Checked before anything is read, so that an unwritable destination
    // fails at once.
    const std::unique_ptr<PendingFile> out = pending("--out", options.out, inputs);

    // Comes before the draws and the prior, since reading these needs the variable names and their
    // number.
    Loaded loaded = load(options.source);
    const Draws draws = read_draws(options.draws, loaded.names, name_source(options.source));
    std::unique_ptr<Prior> prior_values;
    if (!options.prior.empty())
        prior_values = std::make_unique<Prior>(read_prior(options.prior, loaded.names.size()));
    // Has to precede engine_data and the copy of the names, so that the engine's variables, the
    // names in messages and the draws' columns agree.
    reorder(loaded, draws.order);
    Prepared prepared;
    prepared.data = engine_data(loaded, options.source);
    prepared.names = loaded.names;
    // Swapping with an empty temporary releases the memory, which clear() need not do. It must
    // follow engine_data, which reads the values; for a statistics source the vector is empty
    // already.
    std::vector<double>().swap(loaded.data.values);  // the engine holds what it needs
    EnginePrior prior;
    // The prior was read without regard to the draws' order, so that order is passed along here.
    // Without --prior the handle stays empty, which also selects the loglik column name below.
    if (prior_values) prior = engine_prior(options.prior, *prior_values, draws.order);

    pattlik_options engine_options;
    // Comes before the assignments, as it would overwrite fields set earlier.
    pattlik_options_init(&engine_options);
    engine_options.logdet = options.exact_logdet ? PATTLIK_LOGDET_EXACT : PATTLIK_LOGDET_COMPAT;
    engine_options.with_constant = options.with_constant ? 1 : 0;
    engine_options.threads = static_cast<int>(options.threads);
    const Scores scores =
        score_draws(prepared.data.get(), prior.get(), engine_options, draws, options.strict);
    // Throws at the first failed draw in file order, before write_out, so neither the file nor
    // standard output receives any scores. Without --strict such draws stay in the output and are
    // summed up by note_statuses.
    if (options.strict)
        for (std::size_t r = 0; r < scores.scored; ++r)
            if (failed(scores.status[r]))
                throw InputError("draw " + std::to_string(r + 1) + " (" + options.draws +
                                 ", line " + std::to_string(draws.lines[r]) +
                                 ") cannot be scored: " + failure_reason(scores, r, prepared) +
                                 "; no scores written");
    write_out(out.get(), scores_csv(scores, prior ? "logpost" : "loglik"));
    note_statuses(scores, draws, options.draws);
    return 0;
}

// Prints the table of missingness patterns and, when --svg is given, also writes the same summary
// as a map.
int run_patterns(const PatternOptions &options) {
    const std::unique_ptr<PendingFile> svg =
        pending("--svg", options.svg, {input_of(options.source)});
    const Loaded loaded = load(options.source, false);
    // Rows with nothing observed alone still make a table.
    std::vector<PatternCount> counts;
    // For a data file in which no row has an observed value, the engine is not called and counts
    // stays empty; the summary then rests on unobserved_rows alone. Otherwise the temporary
    // EngineData lives to the end of this statement, long enough for pattern_counts to use the raw
    // pointer.
    if (loaded.from_stats || loaded.unobserved_rows < loaded.data.rows)
        counts = pattern_counts(engine_data(loaded, options.source).get());
    const PatternSummary summary = summarise_patterns(loaded.names, counts, loaded.unobserved_rows);
    // Printed first, so that the map is not left behind when printing fails.
    write_stdout(pattern_table(summary));
    if (svg) svg->commit(pattern_map_svg(summary));
    return 0;
}

// Prints the header line a draws file for these variables would carry. From a data file just the
// header row is read, so faults in later rows go unnoticed here; a statistics file is read through
// read_stats as usual.
int run_draws_header(const DataSource &source) {
    const std::vector<std::string> names =
        source.stats.empty() ? read_data_header(source.data) : read_stats(source.stats).variables;
    std::string header;
    for (const std::string &name : draw_column_names(names))
        header += (header.empty() ? "" : ",") + csv_cell(name);
    write_stdout(header + "\n");
    return 0;
}

// Needs a non-empty options.out: pending returns null for an empty path, and out is used below
// without a null test.
int run_summarise(const SummariseOptions &options) {
    std::vector<InputFile> inputs;
    for (const std::string &path : options.data) inputs.push_back({"--data", path});
    const std::unique_ptr<PendingFile> out = pending("--out", options.out, inputs);
    const Stats stats = summarise_files(options.data);
    out->commit(stats_json(stats));
    return 0;
}

// Fits by maximum likelihood and reports estimates with standard errors. Reaching the iteration
// limit is not treated as an error: the last iterate is still written and only the exit status and
// a warning tell the difference.
int run_fit(const FitOptions &options) {
    const std::unique_ptr<PendingFile> out =
        pending("--out", options.out, {input_of(options.source)});
    Loaded loaded = load(options.source, true, false);
    const EngineData data = engine_data(loaded, options.source);
    std::vector<double>().swap(loaded.data.values);  // the engine holds what it needs
    const std::string &path = name_source(options.source).path;

    const std::size_t p = loaded.names.size();
    FitReport report;
    report.names = loaded.names;
    // The engine writes through raw pointers, so all four buffers need their full size before the
    // call: p for the means, p x p for the covariances. With 3 variables that is 3 and 9 numbers.
    report.mean.resize(p);
    report.se_mean.resize(p);
    report.cov.resize(p * p);
    report.se_cov.resize(p * p);
    pattlik_fit_options fit_options;
    pattlik_fit_options_init(&fit_options);
    fit_options.tolerance = options.tolerance;
    fit_options.max_iterations = options.max_iterations;
    fit_options.threads = static_cast<int>(options.threads);
    // The return code is sorted in three steps: a data problem becomes an InputError naming the
    // variables, non-convergence is let through to the end of the function, and anything else goes
    // to check_engine.
    const int code = pattlik_fit(data.get(), &fit_options, report.mean.data(), report.cov.data(),
                                 report.se_mean.data(), report.se_cov.data(), &report.result);
    if (code == PATTLIK_E_DATA)
        throw InputError(path + ": no maximum-likelihood estimate: " +
                         with_variable_names(pattlik_last_error(), report.names));
    if (code != PATTLIK_E_NOT_CONVERGED) check_engine(code, "fitting " + path);

    write_out(out.get(), options.json ? fit_json(report) : fit_text(report));
    // A NaN among the standard errors of the means is taken as the sign that none could be
    // computed. The estimates have been written by then, and this note alone does not change the
    // exit status.
    if (std::any_of(report.se_mean.begin(), report.se_mean.end(),
                    [](double v) { return std::isnan(v); }))
        std::fprintf(stderr,
                     "pattlik: minus the Hessian of the log-likelihood is not positive definite "
                     "at the estimate: no standard errors (nan)\n");
    if (code == PATTLIK_E_NOT_CONVERGED) {
        std::fprintf(
            stderr,
            "pattlik: warning: the estimate did not converge in %d iterations (tolerance %g); "
            "what is shown is the last iterate, whose largest gradient is %g; raise "
            "--max-iterations\n",
            report.result.iterations, options.tolerance, report.result.max_gradient);
        // Returned only after the report is out, so a script can tell this case from success and
        // still use the output.
        return exit_not_converged;
    }
    return 0;
}

// Fills the missing values of a data file from one chosen draw. Statistics files are not accepted
// here, since the individual rows are needed.
int run_impute(const ImputeOptions &options) {
    const std::unique_ptr<PendingFile> out =
        pending("--out", options.out, {{"--data", options.data}, {"--draws", options.draws}});
    const DataSet data = read_data(options.data);
    const Draws draws = read_draws(options.draws, data.names, NameSource{"--data", options.data});
    // The upper bound can be checked only now that the draws are counted. The option is 1-based
    // and taken to be at least 1, so --draw 3 becomes index 2 below.
    if (options.draw > draws.count)
        throw InputError("--draw " + std::to_string(options.draw) + ": " + options.draws +
                         " holds " + std::to_string(draws.count) + " draw" +
                         (draws.count == 1 ? "" : "s"));
    Imputation imputation;
    imputation.draw = options.draw - 1;
    imputation.conditional_mean = options.conditional_mean;
    imputation.seed = options.seed;
    // A seed is made up only when random numbers are needed and none was given; conditional means
    // need none.
    if (!options.seeded && !options.conditional_mean) {
        std::random_device device;
        // Two values from the device fill the 64 bits, the first in the upper half and the second
        // in the lower. The cast comes before the shift because shifting a 32-bit value by 32 is
        // undefined.
        imputation.seed = (static_cast<std::uint64_t>(device()) << 32) ^ device();
    }
    write_out(out.get(), completed_csv(data, draws, options.draws, imputation));
    if (data.unobserved_rows > 0)
        std::fprintf(stderr, "pattlik: %zu row%s of %s with nothing observed %s\n",
                     data.unobserved_rows, data.unobserved_rows == 1 ? "" : "s",
                     options.data.c_str(),
                     options.conditional_mean ? "set to the draw's mean"
                                              : "drawn whole from the draw's normal");
    // The same condition as for making up the seed. Naming it lets the user repeat the run with
    // --seed and get the same values.
    if (!options.seeded && !options.conditional_mean)
        std::fprintf(stderr, "pattlik: missing values drawn with --seed %llu\n",
                     static_cast<unsigned long long>(imputation.seed));
    return 0;
}

}  // namespace pattlik_cli
