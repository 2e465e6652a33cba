/*
 * Reduces CSV rows to one count, mean and scatter per pattern of observed variables. Rows gather
 * in a buffer that is emptied when a chunk is full and once more at the end: each row is filed
 * under its pattern, each pattern's rows become one Partial, and that goes on the pattern's stack,
 * where partials of equal level merge. The buffer runs on from one file to the next, so a chunk
 * may mix their rows. A header must be given before the rows under it, since it fixes the row
 * width, and finish comes last and once, because it moves the stacks' contents out.
 */
#include "summarise.h"

#include <cmath>
#include <cstdint>
#include <new>
#include <unordered_map>

#include "csv_table.h"
#include "data_set.h"
#include "input_error.h"

namespace pattlik_cli {
namespace {

constexpr std::size_t chunk_rows = 16384;

// Count, mean and centred scatter (upper triangle, m x m row by row) of
// some rows of one pattern; level counts the merges that made it.
struct Partial {
    std::int64_t n = 0;
    std::vector<double> mean, scatter;
    // 0 for a summary fresh from one chunk; push merges two neighbours only when their levels are
    // equal.
    int level = 0;
};

// Chan, Golub and LeVeque's update: the statistics of the union of two sets
// of rows from those of each.
void merge_into(Partial &a, const Partial &b) {
    // Both sides must cover the same variables, and only the upper triangle is read or written.
    // Example with one variable: a has 1 row, mean 2, scatter 0 and b has 3 rows, mean 6, scatter
    // 8. Then delta = 4, weight = 1 * (3 / 4) = 0.75, the scatter becomes 8 + 0.75 * 16 = 20 and
    // the mean 2 + 4 * 0.75 = 5, as for the values 2, 4, 6, 8.
    const std::size_t m = a.mean.size();
    const double na = static_cast<double>(a.n), nb = static_cast<double>(b.n);
    const double n = na + nb;
    // Taken before a.mean changes, since the scatter update needs the distance between the two old
    // means.
    std::vector<double> delta(m);
    for (std::size_t i = 0; i < m; ++i) delta[i] = b.mean[i] - a.mean[i];
    const double weight = na * (nb / n);
    for (std::size_t i = 0; i < m; ++i)
        for (std::size_t j = i; j < m; ++j)
            a.scatter[i * m + j] += b.scatter[i * m + j] + weight * delta[i] * delta[j];
    for (std::size_t i = 0; i < m; ++i) a.mean[i] += delta[i] * (nb / n);
    a.n += b.n;
    a.level = std::max(a.level, b.level) + 1;
}

struct Accumulator {
    std::vector<int> observed;
    std::vector<Partial> stack;  // levels strictly decreasing from the bottom
    // Row numbers within the current chunk; empty between flushes, which is how flush recognises a
    // pattern's first row in a chunk.
    std::vector<std::size_t> chunk_members;

    // Works like a binary counter: after 5 chunks the levels are 2, 0; the sixth merges with the 0
    // to give 2, 1; the eighth carries all the way to a single 3. The stack therefore stays
    // logarithmic in the number of chunks.
    void push(Partial partial) {
        stack.push_back(std::move(partial));
        while (stack.size() >= 2 && stack[stack.size() - 2].level == stack.back().level) {
            merge_into(stack[stack.size() - 2], stack.back());
            stack.pop_back();
        }
    }

    // Folds the stack from the top, lowest level first, so small summaries combine before meeting
    // the large one. The stack must not be empty; flush ensures this by pushing a partial for
    // every pattern it creates.
    Partial total() {
        Partial sum = std::move(stack.back());
        for (std::size_t i = stack.size() - 1; i-- > 0;) {
            merge_into(stack[i], sum);
            sum = std::move(stack[i]);
        }
        return sum;
    }
};

class Summariser {
public:
    void start_file(const std::string &path, const CsvRow &header) {
        path_ = path;
        std::vector<std::string> names = checked_names(path, header);
        if (names_.empty()) {
            names_ = std::move(names);
            first_path_ = path;
            // Room for one full chunk; add_row flushes at exactly that size, so the buffer does
            // not grow past it.
            chunk_.reserve(chunk_rows * names_.size());
            observed_per_variable_.assign(names_.size(), 0);
            return;
        }
        // Order counts as well as spelling, because values are filed by column position alone. The
        // detail names the first differing column, counted from 1, or the two lengths if these
        // differ.
        if (names != names_) {
            std::string detail;
            if (names.size() != names_.size())
                detail = std::to_string(names.size()) + " variables here, " +
                         std::to_string(names_.size()) + " there";
            else
                for (std::size_t j = 0; j < names.size() && detail.empty(); ++j)
                    if (names[j] != names_[j])
                        detail = "column " + std::to_string(j + 1) + " is \"" + names[j] +
                                 "\" here, \"" + names_[j] + "\" there";
            throw InputError(path + ", line " + std::to_string(header.line) +
                             ": the header differs from that of " + first_path_ + " (" + detail +
                             ")");
        }
    }

    void add_row(const CsvRow &row) {
        const std::size_t p = names_.size();
        const std::size_t at = chunk_.size();
        // The row is parsed straight into the end of the buffer. If read_data_row returns false
        // the slot is taken back, so the chunk keeps whole rows only, while rows_ still counts the
        // row.
        chunk_.resize(at + p);
        ++rows_;
        if (!read_data_row(path_, names_, row, chunk_.data() + at)) {
            chunk_.resize(at);
            ++skipped_;
            return;
        }
        if (chunk_.size() == chunk_rows * p) flush();
    }

    void flush() {
        const std::size_t p = names_.size();
        // finish flushes even if no header was ever read; p is then 0 and must not divide.
        const std::size_t count = p ? chunk_.size() / p : 0;
        std::vector<std::size_t> touched;
        // One character per variable: with p = 3 the row (1.5, NaN, 2) gives the key "101" and the
        // observed list 0, 2.
        std::string key(p, '0');
        for (std::size_t r = 0; r < count; ++r) {
            const double *row = chunk_.data() + r * p;
            for (std::size_t j = 0; j < p; ++j) {
                key[j] = std::isnan(row[j]) ? '0' : '1';
                if (key[j] == '1') ++observed_per_variable_[j];
            }
            // The index offered is the place a new pattern is about to take; for a known key
            // emplace changes nothing and place gives the old one. This numbers patterns by first
            // appearance.
            auto [place, added] = index_.emplace(key, patterns_.size());
            if (added) {
                Accumulator pattern;
                for (std::size_t j = 0; j < p; ++j)
                    if (key[j] == '1') pattern.observed.push_back(static_cast<int>(j));
                patterns_.push_back(std::move(pattern));
            }
            // Looked up only after the push_back above, which may move the accumulators in memory.
            std::vector<std::size_t> &members = patterns_[place->second].chunk_members;
            if (members.empty()) touched.push_back(place->second);
            members.push_back(r);
        }
        // Just the patterns seen in this chunk, so no empty partial, whose mean would divide by
        // zero, is ever pushed.
        for (std::size_t k : touched) {
            Accumulator &pattern = patterns_[k];
            pattern.push(summarise(pattern.observed, pattern.chunk_members));
            pattern.chunk_members.clear();
        }
        chunk_.clear();
    }

    Stats finish(const std::vector<std::string> &paths) {
        flush();
        std::string files;
        for (std::size_t i = 0; i < paths.size(); ++i) files += (i ? ", " : "") + paths[i];
        if (rows_ == 0) throw InputError(files + ": no data rows");
        note_unobserved(files, names_, static_cast<std::size_t>(skipped_), observed_per_variable_);
        if (patterns_.empty()) throw InputError(files + ": no row has an observed value");
        Stats stats;
        stats.variables = names_;
        stats.rows = rows_;
        stats.skipped_rows = skipped_;
        for (std::size_t k = 0; k < patterns_.size(); ++k) {
            Partial sum = patterns_[k].total();
            const std::size_t m = sum.mean.size();
            PatternStats out;
            out.observed = patterns_[k].observed;
            out.rows = sum.n;
            out.mean = sum.mean;
            out.scatter.resize(m * m);
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = i; j < m; ++j)
                    out.scatter[i * m + j] = out.scatter[j * m + i] = sum.scatter[i * m + j];
            // Testing the scatter covers the mean too: a mean that overflowed makes the centred
            // values, and so the scatter, infinite or NaN.
            for (double x : out.scatter)
                if (!std::isfinite(x))
                    throw InputError(
                        files + ": the values of pattern " + std::to_string(k + 1) +
                        " are too large to summarise: their scatter overflows a double");
            stats.patterns.push_back(std::move(out));
        }
        return stats;
    }

    std::size_t variables() const { return names_.size(); }

private:
    // Two passes over the rows: the mean, then the scatter about it, the
    // centred values' own sums correcting both for the mean's rounding.
    Partial summarise(const std::vector<int> &observed,
                      const std::vector<std::size_t> &members) const {
        const std::size_t p = names_.size(), m = observed.size();
        const double n = static_cast<double>(members.size());
        Partial partial;
        partial.n = static_cast<std::int64_t>(members.size());
        partial.mean.assign(m, 0.0);
        partial.scatter.assign(m * m, 0.0);
        for (std::size_t r : members)
            for (std::size_t i = 0; i < m; ++i) partial.mean[i] += chunk_[r * p + observed[i]];
        for (double &x : partial.mean) x /= n;
        std::vector<double> centred(m), sums(m, 0.0);
        for (std::size_t r : members) {
            for (std::size_t i = 0; i < m; ++i) {
                centred[i] = chunk_[r * p + observed[i]] - partial.mean[i];
                sums[i] += centred[i];
            }
            for (std::size_t i = 0; i < m; ++i)
                for (std::size_t j = i; j < m; ++j)
                    partial.scatter[i * m + j] += centred[i] * centred[j];
        }
        // Centred values sum to zero but for rounding. Exaggerated example: rows 2 and 4 with a
        // computed mean of 2.5 give centred values -0.5 and 1.5, sum 1 and scatter 2.5;
        // subtracting 1 * 1 / 2 gives the true 2, and the mean moves by 1 / 2 to 3.
        for (std::size_t i = 0; i < m; ++i)
            for (std::size_t j = i; j < m; ++j) partial.scatter[i * m + j] -= sums[i] * sums[j] / n;
        for (std::size_t i = 0; i < m; ++i) partial.mean[i] += sums[i] / n;
        return partial;
    }

    std::vector<std::string> names_;
    std::string path_, first_path_;
    std::vector<double> chunk_;  // row by row, NaN where missing
    // Pattern key to position in patterns_.
    std::unordered_map<std::string, std::size_t> index_;
    std::vector<Accumulator> patterns_;
    std::vector<std::size_t> observed_per_variable_;
    std::int64_t rows_ = 0, skipped_ = 0;
};

}  // namespace

Stats summarise_files(const std::vector<std::string> &paths) {
    Summariser summariser;
    for (const std::string &path : paths) {
        bool header = true;
        // Declared outside the try so that the out-of-memory message can tell how far reading got.
        std::size_t line = 0;
        try {
            const std::size_t rows = read_csv_rows(path, [&](const CsvRow &row) {
                line = row.line;
                if (header)
                    summariser.start_file(path, row);
                else
                    summariser.add_row(row);
                header = false;
                return true;
            });
            if (rows == 0) throw InputError(path + " is empty: expected a header row");
        } catch (const std::bad_alloc &) {
            throw InputError("out of memory summarising " + path + " (at line " +
                             std::to_string(line) + ")");
        }
    }
    try {
        return summariser.finish(paths);
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory summarising " + paths.back());
    }
}

}  // namespace pattlik_cli
