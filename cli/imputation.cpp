/*
 * Fills the missing cells of a data set from one chosen draw and returns the result as CSV text.
 * completed_csv first rejects a draw with non-finite values, then unpacks it and tests its
 * covariance, and only then has the engine complete the data. The engine works on the variables in
 * the draws' order while the output keeps the data's order, so columns are permuted on the way in
 * and back on the way out.
 */
#include "imputation.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "engine_data.h"
#include "input_error.h"
#include "output.h"

namespace pattlik_cli {
namespace {

// A draw over the variables in the draws' order: the mean, and the
// covariance column by column with both triangles.
struct Draw {
    std::vector<double> mean, cov;
};

// Draw k starts at k * width. With p = 2, a row m0, m1, v00, c01, v11 gives cov {v00, c01, c01,
// v11}.
Draw unpacked(const Draws &draws, std::size_t k, std::size_t p) {
    const double *row = draws.values.data() + k * draws.width;
    Draw draw;
    draw.mean.assign(row, row + p);
    draw.cov.resize(p * p);
    std::size_t at = p;
    for (std::size_t j = 0; j < p; ++j)
        for (std::size_t i = 0; i <= j; ++i) draw.cov[i + j * p] = draw.cov[j + i * p] = row[at++];
    return draw;
}

// Judged as score judges it: the covariance factored whole, through a
// single row that observes every variable.
void check_positive_definite(const Draw &draw, const std::vector<std::string> &names,
                             const std::string &which) {
    const int p = static_cast<int>(names.size());
    // Any finite values would do: the score computed from them is discarded, and only status and
    // info are read.
    const std::vector<double> zeros(names.size(), 0.0);
    pattlik_data *handle = nullptr;
    check_engine(pattlik_data_from_rows(zeros.data(), 1, p, 1, &handle), "checking " + which);
    const EngineData row(handle);
    double score = 0.0;
    int status = PATTLIK_DRAW_OK;
    pattlik_draw_info info{};
    check_engine(pattlik_score(row.get(), nullptr, nullptr, 1, draw.mean.data(), draw.cov.data(),
                               &score, &status, &info),
                 "checking " + which);
    if (status != PATTLIK_DRAW_NOT_POSITIVE_DEFINITE) return;
    std::string leading;
    // An order of 2 lists the first two names, so names must be in the draws' order for the
    // message to be right.
    for (int j = 0; j < info.order && j < p; ++j)
        leading += (j ? ", " : "") + names[static_cast<std::size_t>(j)];
    throw InputError(which +
                     " cannot complete the data: its covariance is not positive definite "
                     "(leading order " +
                     std::to_string(info.order) + ": " + leading + ")");
}

}  // namespace

// imputation.draw is 0-based and must be below draws.count; messages show it plus one, with its
// file line.
std::string completed_csv(const DataSet &data, const Draws &draws, const std::string &draws_path,
                          const Imputation &imputation) {
    const std::size_t p = data.variables(), q = data.rows;
    const std::string which = "draw " + std::to_string(imputation.draw + 1) + " (" + draws_path +
                              ", line " + std::to_string(draws.lines[imputation.draw]) + ")";
    const double *row = draws.values.data() + imputation.draw * draws.width;
    if (!std::all_of(row, row + draws.width, [](double v) { return std::isfinite(v); }))
        throw InputError(which + " cannot complete the data: it holds a NaN or infinite value");
    const Draw draw = unpacked(draws, imputation.draw, p);
    std::vector<std::string> names(p);
    for (std::size_t k = 0; k < p; ++k) names[k] = data.names[draws.order[k]];
    check_positive_definite(draw, names, which);

    // Column k of y is the data's column draws.order[k].
    const std::size_t ld = std::max<std::size_t>(q, 1);
    std::vector<double> y(ld * p), out(ld * p);
    for (std::size_t k = 0; k < p; ++k)
        std::copy_n(data.values.begin() + static_cast<std::ptrdiff_t>(draws.order[k] * q), q,
                    y.begin() + static_cast<std::ptrdiff_t>(k * ld));
    const auto rows = static_cast<std::int64_t>(q), lead = static_cast<std::int64_t>(ld);
    check_engine(
        pattlik_impute(y.data(), rows, static_cast<int>(p), lead, draw.mean.data(), draw.cov.data(),
                       imputation.seed, imputation.conditional_mean ? 1 : 0, out.data(), lead),
        "completing the data with " + which);
    // Swapping with an empty vector gives back y's memory before the text is built; clear would
    // keep the capacity.
    std::vector<double>().swap(y);

    // Inverse of draws.order: {2, 0, 1} gives rank {1, 2, 0}, so a missing cell in data column 0
    // is read from column 1 of out.
    std::vector<std::size_t> rank(p);
    for (std::size_t k = 0; k < p; ++k) rank[draws.order[k]] = k;
    std::string text;
    for (std::size_t j = 0; j < p; ++j) text += (j ? "," : "") + csv_cell(data.names[j]);
    text += '\n';
    for (std::size_t i = 0; i < q; ++i) {
        for (std::size_t j = 0; j < p; ++j) {
            // An observed value is written from the data themselves.
            const double given = data.values[i + j * q];
            const double value = std::isnan(given) ? out[i + rank[j] * ld] : given;
            if (j) text += ',';
            text += shortest(value);
        }
        text += '\n';
    }
    return text;
}

}  // namespace pattlik_cli
