/*
 * Scores draws in consecutive blocks and writes the results as CSV. score_draws sizes the result
 * vectors for all draws, repacks each block for the engine and has the engine write straight into
 * that block's stretch of the vectors. The field scored marks how far the results are valid, and
 * scores_csv goes no further than that.
 */
#include "scoring.h"

#include <algorithm>

#include "engine_data.h"
#include "output.h"
#include "progress.h"

namespace pattlik_cli {
namespace {

// Blocks small enough for the progress bar to move, large enough that every
// thread has a fair share of each.
std::size_t block_size(std::size_t count, int threads) {
    // A thread count below 1 counts as one. With 4 threads, 5000 draws go in blocks of 1024, while
    // 1000000 draws go in blocks of 10001, which makes 100 blocks.
    const std::size_t per_thread = 256 * static_cast<std::size_t>(std::max(threads, 1));
    return std::max<std::size_t>(per_thread, count / 100 + 1);
}

}  // namespace

bool failed(int status) {
    // An ill-conditioned draw does not count as failed, so it never stops the scoring.
    return status == PATTLIK_DRAW_NOT_POSITIVE_DEFINITE || status == PATTLIK_DRAW_NONFINITE;
}

const char *status_name(int status) {
    switch (status) {
        case PATTLIK_DRAW_OK:
            return "ok";
        case PATTLIK_DRAW_ILL_CONDITIONED:
            return "ill-conditioned";
        case PATTLIK_DRAW_NOT_POSITIVE_DEFINITE:
            return "not-positive-definite";
        case PATTLIK_DRAW_NONFINITE:
            return "nonfinite";
        default:
            return "unknown";
    }
}

Scores score_draws(const pattlik_data *data, const pattlik_prior *prior,
                   const pattlik_options &options, const Draws &draws, bool stop_at_failure) {
    Scores scores;
    scores.values.resize(draws.count);
    scores.status.resize(draws.count);
    scores.info.resize(draws.count);
    const std::size_t width = draws.width;
    const std::size_t block = block_size(draws.count, options.threads);
    // The engine takes a block column by column, its leading dimension the
    // block's draw count.
    std::vector<double> packed;
    ProgressBar bar(draws.count);
    for (std::size_t first = 0; first < draws.count; first += block) {
        // The last block may be shorter, so the packing, the leading dimension and the result
        // ranges all use count, not block.
        const std::size_t count = std::min(block, draws.count - first);
        packed.resize(count * width);
        // Draws are stored one after another, so this transposes the block. With width 3 and count
        // 2, value 2 of the block's draw 1 lands in packed[5].
        for (std::size_t r = 0; r < count; ++r)
            for (std::size_t c = 0; c < width; ++c)
                packed[r + c * count] = draws.values[(first + r) * width + c];
        const auto n = static_cast<std::int64_t>(count);
        check_engine(
            pattlik_score_packed(data, prior, &options, n, packed.data(), n,
                                 scores.values.data() + first, scores.status.data() + first,
                                 scores.info.data() + first),
            "scoring draws " + std::to_string(first + 1) + " to " + std::to_string(first + count));
        scores.scored = first + count;
        bar.show(scores.scored);
        // Only this block's statuses are inspected: earlier blocks have passed the test, and later
        // entries have not been written yet.
        if (stop_at_failure &&
            std::any_of(scores.status.begin() + static_cast<std::ptrdiff_t>(first),
                        scores.status.begin() + static_cast<std::ptrdiff_t>(first + count), failed))
            break;
    }
    bar.finish(scores.scored == draws.count);
    return scores;
}

std::string scores_csv(const Scores &scores, const std::string &column) {
    std::string text = "draw," + column + ",status\n";
    // Entries past scored are only placeholders from the resize, so they are left out.
    for (std::size_t r = 0; r < scores.scored; ++r)
        text += std::to_string(r + 1) + ',' + shortest(scores.values[r]) + ',' +
                status_name(scores.status[r]) + '\n';
    return text;
}

}  // namespace pattlik_cli
