// Data prepared once for any number of draws: per missing-data pattern its
// observed variables, its row count and either its summary or its rows,
// whichever is smaller (rows also where a summary cannot stand for them).
#ifndef PATTLIK_EVAL_PREPARED_H
#define PATTLIK_EVAL_PREPARED_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "patterns.h"
#include "row_view.h"

namespace pattlik {

struct PreparedPattern {
    int nvars = 0;            // zero or negative: fails at the first draw (exports only)
    std::int64_t nrows = 0;   // rows in the quadratic form; zero or negative fails likewise
    double row_weight = 0.0;  // weight of the log-determinant
    std::size_t vars_offset = 0;
    bool summarised = false;
    bool owns_rows = false;  // rows copied into the handle, else borrowed from `borrowed_base`
    std::size_t values_offset = 0;
    const double *borrowed_base = nullptr;
    std::ptrdiff_t borrowed_ld = 0;
};

class PreparedData {
public:
    int nvars() const { return nvars_; }
    std::size_t npatterns() const { return patterns_.size(); }
    const PreparedPattern &pattern(std::size_t k) const { return patterns_[k]; }
    const int *vars_of(std::size_t k) const { return vars_.data() + patterns_[k].vars_offset; }

    // Summary of pattern k (when summarised): mean, its correction, scatter.
    const double *mean(std::size_t k) const { return values_.data() + patterns_[k].values_offset; }
    const double *mean_correction(std::size_t k) const { return mean(k) + patterns_[k].nvars; }
    const double *scatter(std::size_t k) const { return mean(k) + 2 * patterns_[k].nvars; }
    // Rows of pattern k (when not summarised).
    RowView rows(std::size_t k) const;

    int widest() const { return widest_; }
    std::int64_t nrows() const { return total_rows_; }
    std::int64_t skipped_rows() const { return skipped_rows_; }
    // sum_k n_k m_k, for the 2 pi constant.
    double observed_cells() const { return observed_cells_; }
    std::size_t bytes() const;

    // How draws are scored side by side (made with the handle, see plan_lanes):
    // whether every pattern can be (variables in range, rows present), and per
    // pattern whether its inverse comes from the whole covariance's inverse by
    // the Schur complement, and then its missing variables; and whether, for
    // draws too poorly conditioned for that, its factor comes from the whole
    // factor by deleting the missing variables rather than afresh.
    bool lanes_possible() const { return lanes_possible_; }
    bool uses_whole_inverse() const { return uses_whole_; }
    bool derived(std::size_t k) const { return derived_[k] != 0; }
    bool deletable(std::size_t k) const { return derived_[k] == 2; }
    int nmissing(std::size_t k) const { return nmissing_[k]; }
    const int *missing_of(std::size_t k) const { return missing_.data() + missing_offset_[k]; }

    // Builders (prepare.cpp); each throws std::bad_alloc when storage cannot be had.
    friend class PreparedBuilder;

private:
    int nvars_ = 0;
    int widest_ = 0;
    std::int64_t total_rows_ = 0, skipped_rows_ = 0;
    double observed_cells_ = 0.0;
    std::vector<PreparedPattern> patterns_;
    std::vector<int> vars_;
    std::vector<int> identity_;  // 0 .. widest-1: the columns of rows held compactly
    std::vector<double> values_;
    bool lanes_possible_ = false, uses_whole_ = false;
    std::vector<char> derived_;  // 0 own factor, 1 Schur complement, 2 that or deletion
    std::vector<int> nmissing_;
    std::vector<std::size_t> missing_offset_;
    std::vector<int> missing_;
};

// Above this many variables the blocks are left to LAPACK's blocked routines
// draw by draw, and the lanes' scratch (about 10 p^2 doubles a lane, 10 MB
// for 8 lanes at 128) is not made.  The bound is the scratch's: against the
// reference BLAS the lanes were still 4.4 times faster at order 256.
constexpr int lanes_largest_order = 128;

// Whether rows of pattern (n rows, m variables) take no more room than a summary.
inline bool rows_are_smaller(std::int64_t n, int m) {
    return n <= static_cast<std::int64_t>(m) + 2;
}

enum class RowStorage { borrow, copy };

// From the exports' grouped layout, already read and checked.  With
// RowStorage::borrow, rows kept unsummarised stay in the caller's ydata.
PreparedData prepare_grouped(const double *ydata, int q, int p, const PatternTable &table,
                             RowStorage storage);

// From raw rows (q x p, leading dimension ld, NaN missing), grouped by
// pattern in the order of first appearance.  Infinite observed values must
// have been refused before.
PreparedData prepare_rows(const double *y, std::int64_t q, int p, std::int64_t ld);

// From per-pattern summaries (see pattlik_data_from_summaries).
PreparedData prepare_summaries(int p, int g, const int *nobserved, const int *vars,
                               const std::int64_t *nrows, const double *means,
                               const double *scatters);

}  // namespace pattlik

#endif
