// A pattern's rows summarised for every draw: their mean and centred scatter
// over the observed variables.  The residual cross-product for a draw with
// mean mu is then C + n (ybar - mu)(ybar - mu)', whatever the number of rows.
#ifndef PATTLIK_EVAL_SUMMARY_H
#define PATTLIK_EVAL_SUMMARY_H

#include <cstddef>

#include "row_view.h"

namespace pattlik {

// Rows of a block of centred observations: bounds the scratch while keeping the
// symmetric rank-k updates large enough to be efficient.
constexpr std::int64_t centred_block_rows = 128;

// R'R, R the rows minus `center`, into the upper triangle of `out` (leading
// dimension m); the column sums of R into `sums` unless it is null.  `block`
// holds centred_block_rows x m doubles.
void residual_crossproduct(const RowView &rows, const double *center, double *block, double *out,
                           double *sums);

// Doubles a summary of m variables takes: mean, mean correction, scatter.
inline std::size_t summary_size(std::size_t m) { return 2 * m + m * m; }

// Summarises the rows into `out` (summary_size(m) doubles): the mean as two
// parts, mean + correction, so that (mean - mu) + correction keeps the digits
// a single double would lose when the data lie far from zero, then the m x m
// scatter about it, both triangles.  False when the rows hold a value that a
// summary cannot stand for (non-finite, or so large that the row-by-row
// products could overflow while the summary stays finite).  `block` and
// `sums` are scratch as for residual_crossproduct.
bool summarise_rows(const RowView &rows, double *out, double *block, double *sums);

}  // namespace pattlik

#endif
