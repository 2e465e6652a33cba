#include "patstats.h"

#include <cmath>

#include "../linalg/products.h"

namespace pattlik {
namespace {

// Observed values beyond this magnitude could overflow the plain row-by-row
// products while a summary of them stays finite: such patterns keep no summary.
constexpr double largest_summarised = 1e150;

// Sum of n values in four interleaved lanes: no single chain of dependent
// additions.
double column_sum(const double *x, int n) {
    double lane[4] = {0.0, 0.0, 0.0, 0.0};
    int i = 0;
    for (; i + 4 <= n; i += 4)
        for (int l = 0; l < 4; ++l) lane[l] += x[i + l];
    for (; i < n; ++i) lane[0] += x[i];
    return (lane[0] + lane[1]) + (lane[2] + lane[3]);
}

// First estimate of the pattern's mean.
void pattern_mean(const double *ydata, std::ptrdiff_t q, const Pattern &pattern, const int *vars,
                  double *mean) {
    const double *rows = ydata + (pattern.first - 1);
    for (int j = 0; j < pattern.nvars; ++j)
        mean[j] = column_sum(rows + vars[j] * q, pattern.nrows) / pattern.nrows;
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

void residual_crossproduct(const double *ydata, std::ptrdiff_t q, const Pattern &pattern,
                           const int *vars, const double *center, double *block, double *out,
                           double *sums) {
    const int m = pattern.nvars, rows_per_block = centred_block_rows;
    const double *rows = ydata + (pattern.first - 1);
    if (sums)
        for (int j = 0; j < m; ++j) sums[j] = 0.0;
    for (int start = 0; start < pattern.nrows; start += rows_per_block) {
        int count = pattern.nrows - start < rows_per_block ? pattern.nrows - start : rows_per_block;
        for (int j = 0; j < m; ++j) {
            const double *column = rows + vars[j] * q + start;
            double *centred = block + j * rows_per_block;
            for (int i = 0; i < count; ++i) centred[i] = column[i] - center[j];
            if (sums) sums[j] += column_sum(centred, count);
        }
        linalg::accumulate_crossproduct(count, m, block, rows_per_block, start > 0, out, m);
    }
}

bool PatternStats::all_summarised() const {
    for (bool s : summarised_)
        if (!s) return false;
    return true;
}

PatternStats::PatternStats(const double *ydata, int q, const PatternTable &table) {
    std::size_t total = 0;
    for (const Pattern &pattern : table.patterns) {
        std::size_t m = pattern.nvars > 0 && pattern.nrows > 0 ? pattern.nvars : 0;
        offsets_.push_back(total);
        widths_.push_back(m);
        total += 2 * m + m * m;
        widest_ = m > widest_ ? m : widest_;
    }
    values_.assign(total, 0.0);
    summarised_.assign(table.patterns.size(), true);
    std::vector<double> block(centred_block_rows * widest_), sums(widest_);
    for (std::size_t k = 0; k < table.patterns.size(); ++k) {
        const Pattern &pattern = table.patterns[k];
        const int m = static_cast<int>(widths_[k]);
        if (m == 0) continue;
        double *mean = values_.data() + offsets_[k], *correction = mean + m,
               *scatter = correction + m;
        pattern_mean(ydata, q, pattern, table.vars_of(pattern), mean);
        if (!all_finite(mean, widths_[k])) {
            summarised_[k] = false;
            continue;
        }
        // The scatter about the first estimate; what the centred rows still sum
        // to corrects the mean and moves the scatter onto the corrected mean.
        residual_crossproduct(ydata, q, pattern, table.vars_of(pattern), mean, block.data(),
                              scatter, sums.data());
        if (!values_moderate(mean, scatter, m)) {
            summarised_[k] = false;
            continue;
        }
        for (int j = 0; j < m; ++j) correction[j] = sums[j] / pattern.nrows;
        linalg::add_outer_product(m, -1.0 / pattern.nrows, sums.data(), scatter, m);
        linalg::mirror_upper(m, scatter, m);
        summarised_[k] = all_finite(scatter, widths_[k] * widths_[k]);
    }
}

}  // namespace pattlik
