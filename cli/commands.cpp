#include "commands.h"

#include <cstdio>
#include <memory>

#include "data_set.h"
#include "draws_file.h"
#include "engine_data.h"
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

std::unique_ptr<PendingFile> pending(const std::string &option, const std::string &path,
                                     const std::vector<InputFile> &inputs) {
    return path.empty() ? nullptr : std::make_unique<PendingFile>(option, path, inputs);
}

NameSource name_source(const DataSource &source) {
    return source.stats.empty() ? NameSource{"--data", source.data} : NameSource{"--stats", source.stats};
}

InputFile input_of(const DataSource &source) {
    const NameSource name = name_source(source);
    return InputFile{name.option, name.path};
}

// The data, prepared by the engine, with its variable names and the rows
// nothing is known of.
struct Prepared {
    std::vector<std::string> names;
    EngineData data;
    std::size_t unobserved_rows = 0;
};

Prepared prepare(const DataSource &source) {
    Prepared prepared;
    if (!source.stats.empty()) {
        const Stats stats = read_stats(source.stats);
        std::vector<std::size_t> observed(stats.variables.size(), 0);
        for (const PatternStats &pattern : stats.patterns)
            for (int j : pattern.observed) observed[static_cast<std::size_t>(j)] += 1;
        prepared.names = stats.variables;
        prepared.unobserved_rows = static_cast<std::size_t>(stats.skipped_rows);
        note_unobserved(source.stats, stats.variables, prepared.unobserved_rows, observed);
        prepared.data = data_from_stats(stats, source.stats);
        return prepared;
    }
    DataSet data = read_data(source.data);
    note_unobserved(source.data, data.names, data.unobserved_rows, data.observed_per_variable);
    prepared.data = data_from_rows(data, source.data);
    prepared.names = std::move(data.names);
    prepared.unobserved_rows = data.unobserved_rows;
    return prepared;
}

std::string pattern_variables(const pattlik_data *data, int k, const std::vector<std::string> &names) {
    std::vector<PatternCount> counts = pattern_counts(data);
    std::string list;
    for (int j : counts[static_cast<std::size_t>(k)].observed)
        list += (list.empty() ? "" : ", ") + names[static_cast<std::size_t>(j)];
    return list;
}

// Why a draw could not be scored, for --strict.
std::string failure_reason(const Scores &scores, std::size_t r, const Prepared &prepared) {
    if (scores.status[r] == PATTLIK_DRAW_NONFINITE) return "it holds a NaN or infinite value";
    const pattlik_draw_info &info = scores.info[r];
    if (info.pattern < 0)
        return "its covariance is not positive definite (leading order " + std::to_string(info.order) +
               "), which the prior term needs";
    return "its covariance over pattern " + std::to_string(info.pattern + 1) + "'s variables (" +
           pattern_variables(prepared.data.get(), info.pattern, prepared.names) +
           ") is not positive definite (leading order " + std::to_string(info.order) + ")";
}

// One line on standard error when some draws were not ok.
void note_statuses(const Scores &scores, const Draws &draws, const std::string &path) {
    std::size_t counts[4] = {0, 0, 0, 0};
    std::size_t first = scores.scored;
    for (std::size_t r = 0; r < scores.scored; ++r) {
        const int status = scores.status[r];
        ++counts[status >= 0 && status < 4 ? status : 0];
        if (status != PATTLIK_DRAW_OK && first == scores.scored) first = r;
    }
    if (first == scores.scored) return;
    std::string kinds;
    for (int status = 1; status < 4; ++status)
        if (counts[status] > 0)
            kinds += (kinds.empty() ? "" : ", ") + std::to_string(counts[status]) + " " + status_name(status);
    std::fprintf(stderr, "pattlik: %zu of %zu draws not ok (%s); the first is draw %zu (%s, line %zu); "
                         "see the status column\n",
                 scores.scored - counts[0], scores.scored, kinds.c_str(), first + 1, path.c_str(),
                 draws.lines[first]);
}

void write_out(const PendingFile *out, const std::string &text) {
    if (out)
        out->commit(text);
    else
        write_stdout(text);
}

}  // namespace

int run_score(const ScoreOptions &options) {
    std::vector<InputFile> inputs = {input_of(options.source), {"--draws", options.draws}};
    if (!options.prior.empty()) inputs.push_back({"--prior", options.prior});
    // Checked before anything is read, so that an unwritable destination
    // fails at once.
    const std::unique_ptr<PendingFile> out = pending("--out", options.out, inputs);

    const Prepared prepared = prepare(options.source);
    const Draws draws = read_draws(options.draws, prepared.names, name_source(options.source));
    EnginePrior prior;
    if (!options.prior.empty()) prior = read_prior(options.prior, prepared.names.size());

    pattlik_options engine_options;
    pattlik_options_init(&engine_options);
    engine_options.logdet = options.exact_logdet ? PATTLIK_LOGDET_EXACT : PATTLIK_LOGDET_COMPAT;
    engine_options.with_constant = options.with_constant ? 1 : 0;
    engine_options.threads = static_cast<int>(options.threads);
    const Scores scores =
        score_draws(prepared.data.get(), prior.get(), engine_options, draws, options.strict);
    if (options.strict)
        for (std::size_t r = 0; r < scores.scored; ++r)
            if (failed(scores.status[r]))
                throw InputError("draw " + std::to_string(r + 1) + " (" + options.draws + ", line " +
                                 std::to_string(draws.lines[r]) + ") cannot be scored: " +
                                 failure_reason(scores, r, prepared) + "; no scores written");
    write_out(out.get(), scores_csv(scores, prior ? "logpost" : "loglik"));
    note_statuses(scores, draws, options.draws);
    return 0;
}

int run_patterns(const PatternOptions &options) {
    const std::unique_ptr<PendingFile> svg = pending("--svg", options.svg, {input_of(options.source)});
    std::vector<std::string> names;
    std::vector<PatternCount> counts;
    std::size_t unobserved = 0;
    if (options.source.stats.empty()) {
        // Rows with nothing observed alone still make a table.
        DataSet data = read_data(options.source.data);
        note_unobserved(options.source.data, data.names, 0, data.observed_per_variable);
        if (data.unobserved_rows < data.rows)
            counts = pattern_counts(data_from_rows(data, options.source.data).get());
        names = std::move(data.names);
        unobserved = data.unobserved_rows;
    } else {
        const Prepared prepared = prepare(options.source);
        counts = pattern_counts(prepared.data.get());
        names = prepared.names;
        unobserved = prepared.unobserved_rows;
    }
    const PatternSummary summary = summarise_patterns(names, counts, unobserved);
    // Printed first, so that the map is not left behind when printing fails.
    write_stdout(pattern_table(summary));
    if (svg) svg->commit(pattern_map_svg(summary));
    return 0;
}

int run_draws_header(const DataSource &source) {
    const std::vector<std::string> names =
        source.stats.empty() ? read_data_header(source.data) : read_stats(source.stats).variables;
    std::string header;
    for (const std::string &name : draw_column_names(names)) {
        // Quoted as CSV wherever a name needs it.
        const bool quote = name.find_first_of(",\"\r\n") != std::string::npos;
        std::string cell = name;
        if (quote) {
            cell.clear();
            for (char c : name) cell += c == '"' ? std::string("\"\"") : std::string(1, c);
            cell = "\"" + cell + "\"";
        }
        header += (header.empty() ? "" : ",") + cell;
    }
    write_stdout(header + "\n");
    return 0;
}

int run_summarise(const SummariseOptions &options) {
    std::vector<InputFile> inputs;
    for (const std::string &path : options.data) inputs.push_back({"--data", path});
    const std::unique_ptr<PendingFile> out = pending("--out", options.out, inputs);
    const Stats stats = summarise_files(options.data);
    out->commit(stats_json(stats));
    return 0;
}

}  // namespace pattlik_cli
