// What each pattern's rows contribute to every draw, summarised once per call:
// the mean and the centred scatter of its rows over its observed variables.
// A pattern's residual cross-product for a draw with mean mu is then
//   C + n (ybar - mu)(ybar - mu)'
// whatever the number of rows.  A pattern whose rows hold an infinite, NaN or
// huge value has no usable summary; its cross-product is then formed from the rows
// for every draw, so that such values spread into the score exactly as they
// would row by row.
#ifndef PATTLIK_EVAL_PATSTATS_H
#define PATTLIK_EVAL_PATSTATS_H

#include <cstddef>
#include <vector>

#include "patterns.h"

namespace pattlik {

// Rows of a block of centred observations: bounds the scratch while keeping the
// symmetric rank-k updates large enough to be efficient.
constexpr int centred_block_rows = 128;

// R'R over the pattern's observed variables, R the rows minus `center`, into
// the upper triangle of `out` (leading dimension m); the column sums of R into
// `sums` unless it is null.  `block` holds centred_block_rows x m doubles.
void residual_crossproduct(const double *ydata, std::ptrdiff_t q, const Pattern &pattern,
                           const int *vars, const double *center, double *block, double *out,
                           double *sums);

class PatternStats {
public:
    // Reads each pattern's rows of ydata (leading dimension q) twice.
    PatternStats(const double *ydata, int q, const PatternTable &table);

    // Pattern k's mean as two parts, mean + mean_correction, so that
    // (mean - mu) + mean_correction keeps the digits a single double would
    // lose when the data lie far from zero; the m_k x m_k scatter about it
    // (both triangles, leading dimension m_k).  k is 0-based; all are empty for
    // a pattern without variables or rows.
    const double *mean(std::size_t k) const { return values_.data() + offsets_[k]; }
    const double *mean_correction(std::size_t k) const { return mean(k) + widths_[k]; }
    const double *scatter(std::size_t k) const { return mean(k) + 2 * widths_[k]; }

    // Whether pattern k's summary can stand for its rows.
    bool summarised(std::size_t k) const { return summarised_[k]; }
    bool all_summarised() const;
    std::size_t widest() const { return widest_; }

    std::size_t bytes() const { return values_.size() * sizeof(double); }

private:
    std::vector<double> values_;
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> widths_;
    std::vector<bool> summarised_;
    std::size_t widest_ = 0;
};

}  // namespace pattlik

#endif
