#include "patstats.h"

#include <cmath>

#include "../linalg/products.h"

namespace pattlik {
namespace {

void pattern_mean(const double *ydata, std::ptrdiff_t q, const Pattern &pattern, const int *vars,
                  double *mean) {
    const double *rows = ydata + (pattern.first - 1);
    for (int j = 0; j < pattern.nvars; ++j) {
        const double *column = rows + vars[j] * q;
        double sum = 0.0;
        for (int i = 0; i < pattern.nrows; ++i) sum += column[i];
        mean[j] = sum / pattern.nrows;
    }
}

bool all_finite(const double *x, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i)
        if (!std::isfinite(x[i])) return false;
    return true;
}

}  // namespace

void residual_crossproduct(const double *ydata, std::ptrdiff_t q, const Pattern &pattern,
                           const int *vars, const double *center, double *block, double *out) {
    const int m = pattern.nvars, rows_per_block = centred_block_rows;
    const double *rows = ydata + (pattern.first - 1);
    for (int start = 0; start < pattern.nrows; start += rows_per_block) {
        int count = pattern.nrows - start < rows_per_block ? pattern.nrows - start : rows_per_block;
        for (int j = 0; j < m; ++j) {
            const double *column = rows + vars[j] * q + start;
            for (int i = 0; i < count; ++i) block[i + j * rows_per_block] = column[i] - center[j];
        }
        linalg::accumulate_crossproduct(count, m, block, rows_per_block, start > 0, out, m);
    }
    linalg::mirror_upper(m, out, m);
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
        total += m + m * m;
        widest_ = m > widest_ ? m : widest_;
    }
    values_.assign(total, 0.0);
    summarised_.assign(table.patterns.size(), true);
    std::vector<double> block(centred_block_rows * widest_);
    for (std::size_t k = 0; k < table.patterns.size(); ++k) {
        const Pattern &pattern = table.patterns[k];
        if (widths_[k] == 0) continue;
        double *mean = values_.data() + offsets_[k];
        pattern_mean(ydata, q, pattern, table.vars_of(pattern), mean);
        if (!all_finite(mean, widths_[k])) {
            summarised_[k] = false;
            continue;
        }
        double *scatter = mean + widths_[k];
        residual_crossproduct(ydata, q, pattern, table.vars_of(pattern), mean, block.data(),
                              scatter);
        summarised_[k] = all_finite(scatter, widths_[k] * widths_[k]);
    }
}

}  // namespace pattlik
