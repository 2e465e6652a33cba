// Making, describing and freeing prepared data.
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>

#include "../eval/counts.h"
#include "../eval/patterns.h"
#include "errors.h"
#include "handles.h"

namespace pattlik::engine {
namespace {

// Takes over the prepared data and passes ownership to the caller, who releases it with
// pattlik_data_free. *out is written last, after the allocation that could throw, so a failing
// call leaves the caller's pointer as it was.
int give(pattlik_data **out, PreparedData prepared) {
    auto handle = std::make_unique<pattlik_data>();
    handle->prepared = std::move(prepared);
    *out = handle.release();
    return PATTLIK_OK;
}

// Columns are contiguous, ld apart: element (i, j) is y[i + j * ld]. j is 64-bit so that j * ld is
// not computed in int. NaN passes, and with q = 0 nothing is read.
int check_rows(const double *y, std::int64_t q, int p, std::int64_t ld) {
    for (std::int64_t j = 0; j < p; ++j)
        for (std::int64_t i = 0; i < q; ++i)
            if (std::isinf(y[i + j * ld]))
                return fail(PATTLIK_E_DATA, "y[" + std::to_string(i) + ", " + std::to_string(j) +
                                                "] = " + shortest(y[i + j * ld]) +
                                                " is infinite; only NaN marks a missing value");
    return PATTLIK_OK;
}

// False for NaN, which equals nothing, but true for an infinity.
bool whole(double x) { return std::trunc(x) == x; }

// What the engine refuses beyond the exports' own checks.
int check_grouped(const double *patrow, const double *patnvar, const double *patvar, int g,
                  const double *ydata, int q, const PatternTable &table) {
    // Runs after read_patterns and shapes_fit have accepted the table, since it indexes the
    // caller's arrays through it. Messages count patterns, rows and variables from 1. patrow needs
    // g + 1 entries, as each pattern reads its own bound and the next.
    for (std::size_t k = 0; k < table.patterns.size(); ++k) {
        const Pattern &pattern = table.patterns[k];
        const std::string name = "pattern " + std::to_string(k + 1);
        if (!whole(patrow[k]) || !whole(patrow[k + 1]))
            return fail(PATTLIK_E_DATA, name + ": patrow bounds " + shortest(patrow[k]) + " and " +
                                            shortest(patrow[k + 1]) + " are not whole numbers");
        if (pattern.nvars <= 0) return fail(PATTLIK_E_DATA, name + " observes no variable");
        if (pattern.nrows <= 0) return fail(PATTLIK_E_DATA, name + " has no rows");
        if (!whole(patnvar[k]))
            return fail(PATTLIK_E_DATA,
                        name + ": patnvar " + shortest(patnvar[k]) + " is not a whole number");
        for (int j = 0; j < pattern.nvars; ++j) {
            // patvar is g by columns: for g = 3, the third variable of the second pattern is at 1
            // + 2 * 3 = 7. The caller's double is tested because the table's int variables could
            // not show a fraction.
            const double given = patvar[k + static_cast<std::ptrdiff_t>(j) * g];
            if (!whole(given))
                return fail(PATTLIK_E_DATA,
                            name + ": patvar " + shortest(given) + " is not a whole number");
        }
        const int *vars = table.vars_of(pattern);
        for (int j = 0; j < pattern.nvars; ++j)
            for (std::int64_t i = 0; i < pattern.nrows; ++i) {
                // first_row counts from 1, the table's variables from 0. With q = 10, first_row =
                // 4, i = 0 and variable 2 the index is 3 + 2 * 10 = 23, reported as ydata(4,3).
                double v =
                    ydata[(pattern.first_row - 1 + i) + static_cast<std::ptrdiff_t>(vars[j]) * q];
                // A pattern observes its variables: NaN there is not "missing".
                if (!std::isfinite(v))
                    return fail(PATTLIK_E_DATA, "ydata(" + std::to_string(pattern.first_row + i) +
                                                    "," + std::to_string(vars[j] + 1) +
                                                    ") = " + shortest(v) + " is not finite");
            }
    }
    return PATTLIK_OK;
}

// Checks one pattern's summary, with the pattern and variable numbers in its messages counted from
// 0, unlike check_grouped. The pointers are already advanced to this pattern's part of the packed
// arrays.
int check_summary(int k, int m, const int *vars, std::int64_t n, const double *mean,
                  const double *scatter, int p) {
    const std::string name = "pattern " + std::to_string(k);
    // Tested first, because m bounds every read of vars, mean and scatter below.
    if (m < 1 || m > p)
        return fail(PATTLIK_E_ARGUMENT, name + ": nobserved = " + std::to_string(m) +
                                            " is not from 1 to p = " + std::to_string(p));
    if (n < 1) return fail(PATTLIK_E_ARGUMENT, name + ": nrows = " + std::to_string(n) + " < 1");
    for (int j = 0; j < m; ++j) {
        // Strictly ascending also rules out duplicates: 0, 2, 2 is refused at j = 2. The first
        // variable has no predecessor to compare with.
        if (vars[j] < 0 || vars[j] >= p || (j > 0 && vars[j] <= vars[j - 1]))
            return fail(PATTLIK_E_ARGUMENT, name + ": variable " + std::to_string(vars[j]) +
                                                " is out of 0..p-1 or not ascending");
        if (!std::isfinite(mean[j]))
            return fail(PATTLIK_E_DATA, name + ": mean " + shortest(mean[j]) + " is not finite");
        // Written as a negated >= so that NaN is refused as well. Zero is allowed, as a single row
        // has no scatter; plus infinity passes here and is caught by the loop over all values
        // below.
        if (!(scatter[j + j * m] >= 0.0))
            return fail(PATTLIK_E_DATA, name + ": scatter diagonal " +
                                            shortest(scatter[j + j * m]) + " is negative or NaN");
    }
    for (int i = 0; i < m * m; ++i)
        if (!std::isfinite(scatter[i]))
            return fail(PATTLIK_E_DATA,
                        name + ": scatter value " + shortest(scatter[i]) + " is not finite");
    return PATTLIK_OK;
}

}  // namespace
}  // namespace pattlik::engine

using namespace pattlik;
using engine::fail;

extern "C" {

const char *pattlik_version(void) { return PATTLIK_VERSION_STRING; }

// A null pointer is ignored.
void pattlik_options_init(pattlik_options *options) {
    if (!options) return;
    options->logdet = PATTLIK_LOGDET_COMPAT;
    options->with_constant = 0;
    options->threads = 1;
}

// Copes with any mix of missing values, provided at least one row has an observed one. The shape
// is checked before y is read, since check_rows relies on q, p and ld; y may be null only when q
// is 0.
int pattlik_data_from_rows(const double *y, int64_t q, int p, int64_t ld, pattlik_data **out) {
    return engine::guarded([&] {
        if (!out) return fail(PATTLIK_E_ARGUMENT, "out is NULL");
        if (q < 0) return fail(PATTLIK_E_ARGUMENT, "q = " + std::to_string(q) + " is negative");
        if (p < 1) return fail(PATTLIK_E_ARGUMENT, "p = " + std::to_string(p) + " is below 1");
        // The leading dimension must be at least 1 even for no rows.
        if (ld < (q > 1 ? q : 1))
            return fail(PATTLIK_E_ARGUMENT,
                        "ld = " + std::to_string(ld) +
                            " is below max(q, 1) = " + std::to_string(q > 1 ? q : 1));
        if (!y && q > 0) return fail(PATTLIK_E_ARGUMENT, "y is NULL");
        if (int code = engine::check_rows(y, q, p, ld)) return code;
        PreparedData prepared = prepare_rows(y, q, p, ld);
        // Known only after preparation: rows that are entirely NaN pass check_rows but form no
        // pattern.
        if (prepared.npatterns() == 0) return fail(PATTLIK_E_DATA, "no row has an observed value");
        return engine::give(out, std::move(prepared));
    });
}

int pattlik_data_from_grouped(int q, int p, int g, const double *patrow, const double *ydata,
                              const double *patnvar, const double *patvar, pattlik_data **out) {
    return engine::guarded([&] {
        if (!out) return fail(PATTLIK_E_ARGUMENT, "out is NULL");
        if (p < 1) return fail(PATTLIK_E_ARGUMENT, "p = " + std::to_string(p) + " is below 1");
        if (q < 1 || g < 1)
            return fail(PATTLIK_E_ARGUMENT, "q = " + std::to_string(q) + " and g = " +
                                                std::to_string(g) + " must be at least 1");
        if (!patrow || !ydata || !patnvar || !patvar)
            return fail(PATTLIK_E_ARGUMENT, "an array is NULL");
        // CallArgs takes the counts as pointers to doubles, so these locals must outlive its use
        // in read_patterns.
        const double nobs = q, nvar = p, npat = g, ndraw = 0;
        const CallArgs args{&nobs, &nvar, &npat, &ndraw, nullptr, patrow, ydata, patnvar, patvar};
        Counts counts{q, p, g, 0};
        PatternTable table;
        Refusal refused = read_patterns(args, counts, table);
        // Fits shapes only to a table that was read; the first refusal is the one reported.
        if (!refused) refused = shapes_fit(counts, table);
        if (refused) return fail(PATTLIK_E_DATA, refused.message);
        if (int code = engine::check_grouped(patrow, patnvar, patvar, g, ydata, q, table))
            return code;
        return engine::give(out, prepare_grouped(ydata, q, p, table, RowStorage::copy));
    });
}

// The patterns lie packed one after the other: vars and means advance by m, scatters by m * m.
// With nobserved = 2, 3 the second pattern starts at 2 in vars and means and at 4 in scatters.
int pattlik_data_from_summaries(int p, int g, const int *nobserved, const int *vars,
                                const int64_t *nrows, const double *means, const double *scatters,
                                pattlik_data **out) {
    return engine::guarded([&] {
        if (!out) return fail(PATTLIK_E_ARGUMENT, "out is NULL");
        if (p < 1) return fail(PATTLIK_E_ARGUMENT, "p = " + std::to_string(p) + " is below 1");
        if (g < 1) return fail(PATTLIK_E_ARGUMENT, "g = " + std::to_string(g) + " is below 1");
        if (!nobserved || !vars || !nrows || !means || !scatters)
            return fail(PATTLIK_E_ARGUMENT, "an array is NULL");
        std::size_t var_offset = 0, scatter_offset = 0;
        std::int64_t total = 0;
        for (int k = 0; k < g; ++k) {
            const int m = nobserved[k];
            // Compared by subtraction, before adding, because the signed sum itself must not
            // overflow. Counts below 1 are left out of the total, and check_summary then refuses
            // them.
            if (nrows[k] > 0 && total > INT64_MAX - nrows[k])
                return fail(PATTLIK_E_ARGUMENT, "the row counts add up beyond 2^63 - 1");
            total += nrows[k] > 0 ? nrows[k] : 0;
            if (int code = engine::check_summary(k, m, vars + var_offset, nrows[k],
                                                 means + var_offset, scatters + scatter_offset, p))
                return code;
            // Advanced only once check_summary has accepted m, so a negative count never reaches
            // the offsets.
            var_offset += m;
            scatter_offset += static_cast<std::size_t>(m) * m;
        }
        return engine::give(out, prepare_summaries(p, g, nobserved, vars, nrows, means, scatters));
    });
}

// Null is accepted, as delete ignores it.
void pattlik_data_free(pattlik_data *data) { delete data; }

// This and the other plain getters answer 0 for a null handle and leave the thread's last error
// message alone.
int pattlik_data_nvars(const pattlik_data *data) { return data ? data->prepared.nvars() : 0; }

int pattlik_data_npatterns(const pattlik_data *data) {
    return data ? static_cast<int>(data->prepared.npatterns()) : 0;
}

int64_t pattlik_data_nrows(const pattlik_data *data) { return data ? data->prepared.nrows() : 0; }

int64_t pattlik_data_skipped_rows(const pattlik_data *data) {
    return data ? data->prepared.skipped_rows() : 0;
}

size_t pattlik_data_bytes(const pattlik_data *data) {
    // sizeof(*data) already includes the prepared member, so its own size is taken off once to
    // avoid counting it twice.
    return data ? sizeof(*data) + data->prepared.bytes() - sizeof(data->prepared) : 0;
}

// vars and nrows are optional. A caller can pass a null vars to learn nobserved, then call again
// with an array of that length; no length is passed in, so the array must be large enough.
int pattlik_data_pattern(const pattlik_data *data, int k, int *nobserved, int *vars,
                         int64_t *nrows) {
    return engine::guarded([&] {
        if (!data || !nobserved) return fail(PATTLIK_E_ARGUMENT, "data or nobserved is NULL");
        // k is tested for being negative before the cast, which would turn it into a huge unsigned
        // number.
        if (k < 0 || static_cast<std::size_t>(k) >= data->prepared.npatterns())
            return fail(PATTLIK_E_ARGUMENT, "pattern " + std::to_string(k) + " is not from 0 to " +
                                                std::to_string(data->prepared.npatterns() - 1));
        const PreparedPattern &pattern = data->prepared.pattern(k);
        *nobserved = pattern.nvars;
        if (vars)
            for (int j = 0; j < pattern.nvars; ++j) vars[j] = data->prepared.vars_of(k)[j];
        if (nrows) *nrows = pattern.nrows;
        // The cast keeps the lambda's return type int, the type fail gives its other returns.
        return static_cast<int>(PATTLIK_OK);
    });
}

}  // extern "C"
