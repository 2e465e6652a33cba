#include "patstats.h"

#include "../linalg/products.h"

namespace pattlik {
namespace {

// Rows centred per block before they enter the scatter: bounds the scratch
// while keeping the symmetric rank-k updates large enough to be efficient.
constexpr int block_rows = 128;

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

void pattern_scatter(const double *ydata, std::ptrdiff_t q, const Pattern &pattern, const int *vars,
                     const double *mean, double *block, double *scatter) {
    const int m = pattern.nvars;
    const double *rows = ydata + (pattern.first - 1);
    for (int start = 0; start < pattern.nrows; start += block_rows) {
        int count = pattern.nrows - start < block_rows ? pattern.nrows - start : block_rows;
        for (int j = 0; j < m; ++j) {
            const double *column = rows + vars[j] * q + start;
            for (int i = 0; i < count; ++i) block[i + j * block_rows] = column[i] - mean[j];
        }
        linalg::accumulate_crossproduct(count, m, block, block_rows, start > 0, scatter, m);
    }
    linalg::mirror_upper(m, scatter, m);
}

}  // namespace

PatternStats::PatternStats(const double *ydata, int q, const PatternTable &table) {
    std::size_t total = 0, widest = 0;
    for (const Pattern &pattern : table.patterns) {
        std::size_t m = pattern.nvars > 0 && pattern.nrows > 0 ? pattern.nvars : 0;
        offsets_.push_back(total);
        widths_.push_back(m);
        total += m + m * m;
        widest = m > widest ? m : widest;
    }
    values_.assign(total, 0.0);
    std::vector<double> block(block_rows * widest);
    for (std::size_t k = 0; k < table.patterns.size(); ++k) {
        const Pattern &pattern = table.patterns[k];
        if (widths_[k] == 0) continue;
        double *mean = values_.data() + offsets_[k];
        pattern_mean(ydata, q, pattern, table.vars_of(pattern), mean);
        pattern_scatter(ydata, q, pattern, table.vars_of(pattern), mean, block.data(),
                        mean + widths_[k]);
    }
}

}  // namespace pattlik
