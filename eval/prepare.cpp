// Building prepared data from the three kinds of input.
#include <algorithm>
#include <cmath>
#include <string>
#include <unordered_map>

#include "../linalg/small_factor_delete.h"
#include "prepared.h"
#include "summary.h"

namespace pattlik {

// Assembles a PreparedData pattern by pattern: add_pattern comes first, then the pattern's values
// through store or reserve_values, and finish() once at the end, which moves the data out and
// leaves the builder spent. The values of all patterns share one growing vector, so they are kept
// as offsets; a pointer from values() holds only until the next reservation.
class PreparedBuilder {
public:
    explicit PreparedBuilder(int p) { data_.nvars_ = p; }

    // Adds a pattern; its variables are appended to the table.
    PreparedPattern &add_pattern(int nvars, std::int64_t nrows, double row_weight,
                                 const int *vars) {
        // The reference returned at the end is good only until the next add_pattern, which may
        // move the vector of patterns.
        PreparedPattern pattern;
        pattern.nvars = nvars;
        pattern.nrows = nrows;
        pattern.row_weight = row_weight;
        pattern.vars_offset = data_.vars_.size();
        if (nvars > 0) data_.vars_.insert(data_.vars_.end(), vars, vars + nvars);
        // A pattern without rows is still factored before it fails.
        if (nvars > data_.widest_) data_.widest_ = nvars;
        if (nvars > 0 && nrows > 0) data_.total_rows_ += nrows;
        // Uses the unrounded weight: 3 variables with weight 2.5 add 7.5 cells.
        data_.observed_cells_ += row_weight * (nvars > 0 ? nvars : 0);
        data_.patterns_.push_back(pattern);
        return data_.patterns_.back();
    }

    std::size_t reserve_values(std::size_t count) {
        std::size_t offset = data_.values_.size();
        data_.values_.resize(offset + count);
        return offset;
    }
    double *values(std::size_t offset) { return data_.values_.data() + offset; }

    // Keeps the pattern's rows: a copy of the view, or the view itself.
    void keep_rows(std::size_t k, const RowView &rows, RowStorage storage) {
        PreparedPattern &pattern = data_.patterns_[k];
        pattern.summarised = false;
        // Borrowing stores just the base and leading dimension, so the caller's array must outlive
        // the prepared data. The column numbers are not stored: PreparedData::rows takes them from
        // the pattern's variables, which rows.cols therefore has to match.
        if (storage == RowStorage::borrow) {
            pattern.borrowed_base = rows.base;
            pattern.borrowed_ld = rows.ld;
            return;
        }
        const std::size_t n = static_cast<std::size_t>(rows.nrows);
        pattern.owns_rows = true;
        pattern.values_offset = reserve_values(n * rows.nvars);
        double *out = values(pattern.values_offset);
        // The copy is compact, with leading dimension n and the view's columns side by side: for n
        // = 3, row 1 of column 2 lands at 1 + 2 * 3 = 7.
        for (int j = 0; j < rows.nvars; ++j) {
            const double *column = rows.column(j);
            for (std::size_t i = 0; i < n; ++i) out[i + j * n] = column[i];
        }
    }

    // Summarises the rows, or keeps them where they are smaller or a summary
    // cannot stand for them.
    void store(std::size_t k, const RowView &rows, RowStorage storage) {
        const int m = rows.nvars;
        if (rows_are_smaller(rows.nrows, m)) return keep_rows(k, rows, storage);
        std::size_t offset = reserve_values(summary_size(m));
        // One buffer for two uses: a block of centred_block_rows x m, followed by m further
        // doubles. For m = 3 that is 384 + 3.
        scratch_.resize(static_cast<std::size_t>(centred_block_rows) * m + m);
        if (summarise_rows(rows, values(offset), scratch_.data(),
                           scratch_.data() + centred_block_rows * m)) {
            data_.patterns_[k].summarised = true;
            data_.patterns_[k].values_offset = offset;
            return;
        }
        // Gives the unused summary space back before the rows are stored. Cutting at offset is
        // right only because that reservation is the last one made.
        data_.values_.resize(offset);
        keep_rows(k, rows, storage);
    }

    void set_skipped(std::int64_t skipped) { data_.skipped_rows_ = skipped; }

    PreparedData finish() {
        // The column numbers 0, 1, 2, ... are shared by all patterns that own compact rows, so
        // this waits until widest_ is final.
        data_.identity_.resize(static_cast<std::size_t>(data_.widest_));
        for (int j = 0; j < data_.widest_; ++j) data_.identity_[j] = j;
        data_.values_.shrink_to_fit();
        plan_lanes();
        return std::move(data_);
    }

    const int *vars_of(std::size_t k) const { return data_.vars_of(k); }

private:
    // Counts the operations of both ways to a pattern's inverse: its own
    // factor and inverse, m^3/2, against the Schur complement in the whole
    // inverse, d^3/6 + d^2 m/2 + m^2 d/2 for d missing variables (the block
    // is a principal submatrix of the whole covariance).  The whole factor and inverse, p^3/2, are
    // made only when the patterns that gain save more than that.  Such a
    // pattern's factor may also come from the whole factor by deleting the
    // missing variables, for draws too poorly conditioned for the Schur
    // complement, when that costs less than its own factor, m^3/6.
    void plan_lanes() {
        PreparedData &d = data_;
        const std::size_t g = d.patterns_.size();
        const int p = d.nvars_;
        d.derived_.assign(g, 0);
        d.nmissing_.assign(g, 0);
        d.missing_offset_.assign(g, 0);
        d.missing_.clear();
        d.lanes_possible_ = p > 0 && g > 0 && p <= lanes_largest_order;
        d.uses_whole_ = false;
        double saved = 0.0;
        std::vector<char> present(static_cast<std::size_t>(p > 0 ? p : 0));
        for (std::size_t k = 0; k < g; ++k) {
            const PreparedPattern &pattern = d.patterns_[k];
            const int m = pattern.nvars;
            // A single pattern without variables or rows rules the lanes out for the whole data
            // set.
            if (m <= 0 || pattern.nrows <= 0) {
                d.lanes_possible_ = false;
                continue;
            }
            // Ascending variables (as every input has them) read only the
            // upper triangle of a draw's covariance, all the lanes take in.
            const int *vars = d.vars_of(k);
            for (int j = 0; j < m; ++j)
                if (vars[j] < 0 || vars[j] >= p || (j > 0 && !(vars[j] > vars[j - 1])))
                    d.lanes_possible_ = false;
            if (!d.lanes_possible_) continue;
            const double mm = m, dd = p - m;
            // For p = 10 and m = 8, own is 256 and schur is 1.33 + 16 + 64 = 81.33, a saving of
            // 174.67. The whole inverse costs 500, so two such patterns (349.33) do not pay for it
            // and three (524) do.
            const double own = mm * mm * mm / 2,
                         schur = dd * dd * dd / 6 + dd * dd * mm / 2 + mm * mm * dd / 2;
            if (!(schur < own)) continue;
            // derived_ is 0 for a pattern that uses its own factor, 1 for the Schur complement,
            // and 2 where deleting variables from the whole factor is also cheaper than factoring
            // the block.
            d.derived_[k] = linalg::factor_delete_cost(m, vars) < mm * mm * mm / 6 ? 2 : 1;
            saved += own - schur;
            // The missing variables of all gaining patterns lie end to end in missing_, ascending
            // within each: p = 5 with vars {0, 1, 3, 4} appends just 2.
            d.missing_offset_[k] = d.missing_.size();
            std::fill(present.begin(), present.end(), 0);
            for (int j = 0; j < m; ++j) present[vars[j]] = 1;
            for (int v = 0; v < p; ++v)
                if (!present[v]) d.missing_.push_back(v);
            d.nmissing_[k] = p - m;
        }
        const double whole = static_cast<double>(p) * p * p / 2;
        // The comparison is strict, so a single complete pattern, whose saving equals the cost of
        // the whole inverse, keeps its own factor. nmissing_ and missing_offset_ are not reset
        // here and mean something only where derived_ is nonzero.
        if (!d.lanes_possible_ || !(saved > whole)) {
            std::fill(d.derived_.begin(), d.derived_.end(), 0);
            d.missing_.clear();
            return;
        }
        d.uses_whole_ = true;
    }

    PreparedData data_;
    std::vector<double> scratch_;
};

// For a pattern kept as rows. The view points into this object or into the borrowed array and must
// not outlive either. Owned rows were compacted, hence the identity columns; borrowed ones still
// sit in the caller's layout and are picked out by variable number.
RowView PreparedData::rows(std::size_t k) const {
    const PreparedPattern &pattern = patterns_[k];
    RowView view;
    view.nrows = pattern.nrows;
    view.nvars = pattern.nvars;
    if (pattern.owns_rows) {
        view.base = values_.data() + pattern.values_offset;
        view.ld = static_cast<std::ptrdiff_t>(pattern.nrows);
        view.cols = identity_.data();
    } else {
        view.base = pattern.borrowed_base;
        view.ld = pattern.borrowed_ld;
        view.cols = vars_of(k);
    }
    return view;
}

// Counts capacity, not size, and leaves out borrowed rows, which belong to the caller.
std::size_t PreparedData::bytes() const {
    return sizeof(*this) + values_.capacity() * sizeof(double) +
           (vars_.capacity() + identity_.capacity()) * sizeof(int) +
           patterns_.capacity() * sizeof(PreparedPattern) + derived_.capacity() +
           (nmissing_.capacity() + missing_.capacity()) * sizeof(int) +
           missing_offset_.capacity() * sizeof(std::size_t);
}

PreparedData prepare_grouped(const double *ydata, int q, int p, const PatternTable &table,
                             RowStorage storage) {
    PreparedBuilder builder(p);
    for (std::size_t k = 0; k < table.patterns.size(); ++k) {
        const Pattern &pattern = table.patterns[k];
        builder.add_pattern(pattern.nvars, pattern.nrows, pattern.row_weight,
                            table.vars_of(pattern));
        // The pattern is already registered, so a draw can still fail on it under its own index;
        // only its values are left out.
        if (pattern.nvars <= 0 || pattern.nrows <= 0) continue;
        RowView rows;
        rows.base = ydata + (pattern.first_row - 1);
        rows.ld = q;
        // Points into the builder's own variables, which stay in place until the next add_pattern,
        // long enough for store.
        rows.cols = builder.vars_of(k);
        rows.nrows = pattern.nrows;
        rows.nvars = pattern.nvars;
        builder.store(k, rows, storage);
    }
    return builder.finish();
}

namespace {

// Which variables a row observes, one bit each.
std::string pattern_key(const double *y, std::int64_t row, int p, std::int64_t ld) {
    // Rounds up to whole bytes: p = 10 takes 2, and a row observing variables 0 and 9 gets the
    // bytes 1 and 2. Only NaN counts as missing; an infinity is an observed value.
    std::string key(static_cast<std::size_t>((p + 7) / 8), '\0');
    for (int j = 0; j < p; ++j)
        if (!std::isnan(y[row + j * ld]))
            key[j / 8] = static_cast<char>(key[j / 8] | (1 << (j % 8)));
    return key;
}

// Walks the bits upwards, so the variables come out ascending, as plan_lanes and the
// upper-triangle reads require.
std::vector<int> vars_of_key(const std::string &key, int p) {
    std::vector<int> vars;
    for (int j = 0; j < p; ++j)
        if (key[j / 8] & (1 << (j % 8))) vars.push_back(j);
    return vars;
}

}  // namespace

// Groups raw rows by which variables they observe, then stores each group as a pattern. Patterns
// are numbered in the order they first appear; rows that observe nothing are counted as skipped
// and belong to none.
PreparedData prepare_rows(const double *y, std::int64_t q, int p, std::int64_t ld) {
    std::unordered_map<std::string, int> ids;
    std::vector<std::string> keys;
    std::vector<int> pattern_of_row(static_cast<std::size_t>(q));
    std::vector<std::int64_t> counts;
    std::int64_t skipped = 0;
    for (std::int64_t i = 0; i < q; ++i) {
        std::string key = pattern_key(y, i, p, ld);
        if (key.find_first_not_of('\0') == std::string::npos) {
            pattern_of_row[i] = -1;
            ++skipped;
            continue;
        }
        // emplace keeps an existing entry, so a repeated key returns its first number and only a
        // new one extends keys and counts.
        auto found = ids.emplace(key, static_cast<int>(keys.size()));
        if (found.second) {
            keys.push_back(key);
            counts.push_back(0);
        }
        pattern_of_row[i] = found.first->second;
        ++counts[found.first->second];
    }
    // Rows in pattern order, stable: a counting sort.
    std::vector<std::int64_t> start(keys.size() + 1, 0),
        order(static_cast<std::size_t>(q - skipped));
    // Rows of patterns 0, 1, 0 give counts {2, 1}, start {0, 2, 3} and order {0, 2, 1}.
    for (std::size_t k = 0; k < keys.size(); ++k) start[k + 1] = start[k] + counts[k];
    // A separate cursor per pattern, because start is needed unchanged when the blocks are
    // gathered.
    std::vector<std::int64_t> next(start.begin(), start.end() - 1);
    for (std::int64_t i = 0; i < q; ++i)
        if (pattern_of_row[i] >= 0) order[next[pattern_of_row[i]]++] = i;
    // Assigning an empty vector releases the memory before the blocks are built; clear() would
    // keep it.
    pattern_of_row = std::vector<int>();
    PreparedBuilder builder(p);
    builder.set_skipped(skipped);
    std::vector<double> block;
    // Pattern by pattern: its rows gathered compactly, then summarised or kept.
    for (std::size_t k = 0; k < keys.size(); ++k) {
        std::vector<int> vars = vars_of_key(keys[k], p);
        const int m = static_cast<int>(vars.size());
        const std::int64_t n = counts[k];
        builder.add_pattern(m, n, static_cast<double>(n), vars.data());
        const std::int64_t *members = order.data() + start[k];
        block.resize(static_cast<std::size_t>(n) * m);
        for (int j = 0; j < m; ++j)
            for (std::int64_t i = 0; i < n; ++i) block[i + j * n] = y[members[i] + vars[j] * ld];
        std::vector<int> identity(vars.size());
        for (int j = 0; j < m; ++j) identity[j] = j;
        RowView rows{block.data(), static_cast<std::ptrdiff_t>(n), identity.data(), n, m};
        // Has to copy: block is overwritten by the next pattern and gone on return, so a borrowed
        // view would dangle.
        builder.store(k, rows, RowStorage::copy);
    }
    return builder.finish();
}

// The inputs are packed pattern after pattern: with nobserved {2, 3} the second pattern's
// variables and means start at 2 and its scatter at 4. Each scatter is the sum of centred
// cross-products, not divided by the row count, since the scoring adds it to n times the mean's
// term as it stands.
PreparedData prepare_summaries(int p, int g, const int *nobserved, const int *vars,
                               const std::int64_t *nrows, const double *means,
                               const double *scatters) {
    PreparedBuilder builder(p);
    std::size_t var_offset = 0, scatter_offset = 0;
    for (int k = 0; k < g; ++k) {
        const int m = nobserved[k];
        const std::size_t mm = static_cast<std::size_t>(m) * m;
        PreparedPattern &pattern =
            builder.add_pattern(m, nrows[k], static_cast<double>(nrows[k]), vars + var_offset);
        std::size_t offset = builder.reserve_values(summary_size(m));
        pattern.summarised = true;
        pattern.values_offset = offset;
        // Taken after the reservation, which may have moved the values. The pattern reference
        // above stays good, as the patterns live in another vector.
        double *out = builder.values(offset);
        for (int j = 0; j < m; ++j) {
            out[j] = means[var_offset + j];
            // The given mean is a single double, so there is no second part to correct it.
            out[m + j] = 0.0;
        }
        const double *scatter = scatters + scatter_offset;
        // Only the upper triangle of the input is read and mirrored into the lower. For m = 2 the
        // scatter fills out[4] to out[7], and out[5] repeats out[6].
        for (int j = 0; j < m; ++j)
            for (int i = 0; i < m; ++i)
                out[2 * m + i + j * m] = i <= j ? scatter[i + j * m] : scatter[j + i * m];
        var_offset += m;
        scatter_offset += mm;
    }
    return builder.finish();
}

}  // namespace pattlik
