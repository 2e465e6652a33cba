#include "summary.h"

#include <cmath>

#include "../linalg/products.h"

namespace pattlik {
namespace {

// Observed values beyond this magnitude could overflow the plain row-by-row
// products while a summary of them stays finite.
constexpr double largest_summarised = 1e150;

// Sum of n values in four interleaved lanes: no single chain of dependent
// additions.  The index never passes n, so no count overflows.
double column_sum(const double *x, std::int64_t n) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    std::int64_t i = 0;
    for (; n - i >= 4; i += 4)
        for (int l = 0; l < 4; ++l) lane[l] += x[i + l];
    for (; i < n; ++i) lane[0] += x[i];
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// Every value of variable j lies within |mean_j| + sqrt(scatter_jj) of zero.
bool values_moderate(const double *mean, const double *scatter, int m) {
    for (int j = 0; j < m; ++j)
        if (!(std::fabs(mean[j]) + std::sqrt(scatter[j + j * m]) <= largest_summarised))
            return false;
    return true;
}

bool all_finite(const double *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

}  // namespace

void residual_crossproduct(const RowView &rows, const double *center, double *block, double *out,
                           double *sums) {
    const int m = rows.nvars;
    if (sums)
        for (int j = 0; j < m; ++j) sums[j] = 0.0;
    for (std::int64_t start = 0; start < rows.nrows; start += centred_block_rows) {
        std::int64_t left = rows.nrows - start;
        int count = static_cast<int>(left < centred_block_rows ? left : centred_block_rows);
        for (int j = 0; j < m; ++j) {
            const double *column = rows.column(j) + start;
            double *centred = block + j * centred_block_rows;
            for (int i = 0; i < count; ++i) centred[i] = column[i] - center[j];
            if (sums) sums[j] += column_sum(centred, count);
        }
        linalg::accumulate_crossproduct(count, m, block, static_cast<int>(centred_block_rows),
                                        start > 0, out, m);
        if (left <= centred_block_rows) break;  // start + block would pass the last row
    }
}

bool summarise_rows(const RowView &rows, double *out, double *block, double *sums) {
    const int m = rows.nvars;
    const std::int64_t n = rows.nrows;
    double *mean = out, *correction = out + m, *scatter = out + 2 * m;
    for (int j = 0; j < m; ++j) mean[j] = column_sum(rows.column(j), n) / static_cast<double>(n);
    if (!all_finite(mean, m)) return false;
    // The scatter about the first estimate; what the centred rows still sum
    // to corrects the mean and moves the scatter onto the corrected mean.
    residual_crossproduct(rows, mean, block, scatter, sums);
    if (!values_moderate(mean, scatter, m)) return false;
    for (int j = 0; j < m; ++j) correction[j] = sums[j] / static_cast<double>(n);
    linalg::add_outer_product(m, -1.0 / static_cast<double>(n), sums, scatter, m);
    linalg::mirror_upper(m, scatter, m);
    return all_finite(scatter, static_cast<std::size_t>(m) * m);
}

}  // namespace pattlik
