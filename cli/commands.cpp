#include "commands.h"

#include <cstdio>
#include <memory>

#include "data_set.h"
#include "draws_file.h"
#include "grouping.h"
#include "input_error.h"
#include "output.h"
#include "pattern_map.h"
#include "pattern_summary.h"
#include "prior_file.h"
#include "scoring.h"

namespace pattlik_cli {
namespace {

void note_unobserved_rows(const std::string &path, const Grouping &grouping) {
    if (grouping.unobserved_rows == 0) return;
    std::fprintf(stderr, "pattlik: %zu row%s of %s with nothing observed skipped\n",
                 grouping.unobserved_rows, grouping.unobserved_rows == 1 ? "" : "s", path.c_str());
}

std::unique_ptr<PendingFile> pending(const std::string &path) {
    return path.empty() ? nullptr : std::make_unique<PendingFile>(path);
}

}  // namespace

int run_score(const ScoreOptions &options) {
    const DataSet data = read_data(options.data);
    const Grouping grouping = group_by_pattern(data);
    note_unobserved_rows(options.data, grouping);
    if (grouping.patterns.empty())
        throw InputError(options.data + ": no row has an observed value");
    const Draws draws = read_draws(options.draws, data.variables());
    std::unique_ptr<Prior> prior;
    if (!options.prior.empty())
        prior = std::make_unique<Prior>(read_prior(options.prior, data.variables()));
    // Created before scoring, so that an unwritable destination fails at once.
    const std::unique_ptr<PendingFile> out = pending(options.out);

    const Scores scores =
        score_draws(library_data(data, grouping), draws, prior.get(), options.threads);
    if (scores.rejected_draw) {
        const std::size_t r = *scores.rejected_draw;
        throw InputError("the library rejected draw " + std::to_string(r + 1) + " (" +
                         options.draws + ", line " + std::to_string(draws.lines[r]) +
                         "); its report is on standard output; no scores written");
    }
    const std::string csv = scores_csv(scores.values, prior ? "logpost" : "loglik");
    if (out)
        out->commit(csv);
    else
        write_stdout(csv);
    return 0;
}

int run_patterns(const PatternOptions &options) {
    const DataSet data = read_data(options.data);
    const Grouping grouping = group_by_pattern(data);
    const PatternSummary summary = summarise_patterns(data, grouping);
    const std::unique_ptr<PendingFile> svg = pending(options.svg);
    // Printed first, so that the map is not left behind when printing fails.
    write_stdout(pattern_table(summary));
    if (svg) svg->commit(pattern_map_svg(summary));
    return 0;
}

}  // namespace pattlik_cli
