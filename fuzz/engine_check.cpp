/*
 * Turns a byte string into one scenario for the pattlik engine and tests the engine's answers
 * against each other and its documented codes. A small reader hands out the bytes in order, first
 * to build a data handle in one of three ways, then for draws, options and an optional prior. The
 * same draws are scored on one thread, on several, and through the gradient call, and the results
 * must agree bit for bit. Because every choice consumes bytes from one shared cursor, the order of
 * the reads is the input format: moving, adding or dropping a read changes what stored inputs
 * mean.
 */
#include "engine_check.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "pattlik_engine.h"

namespace pattlik_fuzz {
namespace {

// Reads the input a byte at a time; zeros once it runs out.
class Bytes {
public:
    Bytes(const std::uint8_t *data, std::size_t size) : data_(data), size_(size) {}
    int byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Mostly small numbers, with NaN, infinities, zero, huge and tiny values.
    double number() {
        // The first byte picks the kind. Values below 200 give multiples of 1/16 from -33 to
        // 32.6875; the other 56 are shared evenly among the eight special cases. Exhausted input
        // therefore yields -33 (0 - 8 - 25), not zero.
        const int kind = byte();
        if (kind < 200) return (byte() - 128) / 16.0 + (kind - 100) / 4.0;
        switch (kind % 8) {
            case 0:
                return std::numeric_limits<double>::quiet_NaN();
            case 1:
                return std::numeric_limits<double>::infinity();
            case 2:
                return -std::numeric_limits<double>::infinity();
            case 3:
                return 0.0;
            case 4:
                return 1e300;
            case 5:
                return 4.9e-324;
            case 6:
                return -1e-310;
            default: {
                std::uint64_t bits = 0;
                // The first byte read becomes the most significant, so an input gives the same
                // double on hosts of either byte order. Every bit pattern can arise, NaN and
                // subnormals included.
                for (int i = 0; i < 8; ++i) bits = bits << 8 | static_cast<std::uint64_t>(byte());
                double x;
                std::memcpy(&x, &bits, sizeof x);
                return x;
            }
        }
    }

private:
    const std::uint8_t *data_;
    std::size_t size_, at_ = 0;
};

// Relies on the codes being contiguous, from 0 to 6; a code added after the last one has to move
// the upper bound.
bool valid_code(int code) { return code >= PATTLIK_OK && code <= PATTLIK_E_NOT_CONVERGED; }

// Returns a handle the caller must free, or null when the engine refused the data. A refusal is a
// normal outcome, and fault stays as it was if the code is known and a message was left.
pattlik_data *make_data(Bytes &in, int p, std::string &fault) {
    pattlik_data *data = nullptr;
    const int mode = in.byte() % 3, q = in.byte() % 40;
    int code = 0;
    if (mode == 0) {
        const int ld = q + in.byte() % 3;
        // Keeps at least p elements even when q and ld are 0, so the pointer refers to real
        // storage in a call whose ld breaks the ld >= max(q, 1) rule.
        std::vector<double> y(static_cast<std::size_t>(ld > 0 ? ld : 1) * p);
        for (double &v : y) v = in.number();
        code = pattlik_data_from_rows(y.data(), q, p, ld, &data);
    } else if (mode == 1) {
        const int g = 1 + in.byte() % 5;
        std::vector<double> patrow(g + 1), patnvar(g), patvar(static_cast<std::size_t>(g) * p);
        std::vector<double> y(static_cast<std::size_t>(q > 0 ? q : 1) * p);
        // Bounds run from 0 to 11 in no particular order, so patterns may be empty, run backwards
        // or pass the last row.
        for (double &v : patrow) v = in.byte() % 12;
        // Gives 0 to p + 1, one step outside the valid range at each end. A count of p + 1 exceeds
        // the p columns allocated for patvar, so it has to be refused before the row is read.
        for (double &v : patnvar) v = in.byte() % (p + 2);
        for (double &v : patvar) v = in.byte() % (p + 2);
        for (double &v : y) v = in.number();
        code = pattlik_data_from_grouped(q, p, g, patrow.data(), y.data(), patnvar.data(),
                                         patvar.data(), &data);
    } else {
        const int g = 1 + in.byte() % 4;
        std::vector<int> nobs, vars;
        std::vector<std::int64_t> rows;
        std::vector<double> means, scatters;
        for (int k = 0; k < g; ++k) {
            // The low p bits choose the variables, which come out ascending as the call requires:
            // mask 5 with p = 3 gives variables 0 and 2. An empty mask leaves a pattern without
            // variables.
            const int mask = in.byte();
            int m = 0;
            for (int j = 0; j < p; ++j)
                if (mask >> j & 1) {
                    vars.push_back(j);
                    ++m;
                }
            nobs.push_back(m);
            // Bytes 0 to 5 give row counts of -5 to 0, which the call must refuse.
            rows.push_back(in.byte() - 5);
            for (int j = 0; j < m; ++j) means.push_back(in.number());
            for (int j = 0; j < m * m; ++j) scatters.push_back(in.number());
        }
        code = pattlik_data_from_summaries(p, g, nobs.data(), vars.data(), rows.data(),
                                           means.data(), scatters.data(), &data);
    }
    if (!valid_code(code)) fault = "making data returned " + std::to_string(code);
    // A handle must exist exactly when the code is success; either one without the other is a
    // fault.
    if ((code == PATTLIK_OK) != (data != nullptr)) fault = "a handle without success, or none";
    if (code != PATTLIK_OK && pattlik_last_error()[0] == '\0') fault = "a refusal without message";
    return data;
}

}  // namespace

std::string check_engine(const std::uint8_t *bytes, std::size_t size) {
    Bytes in(bytes, size);
    const int p = 1 + in.byte() % 5;
    std::string fault;
    pattlik_data *data = make_data(in, p, fault);
    // Without a handle there is nothing to score or free; fault is empty if the refusal was a
    // proper one.
    if (!data) return fault;
    const int m = in.byte() % 6;
    const std::size_t pp = static_cast<std::size_t>(p) * p;
    std::vector<double> mean(static_cast<std::size_t>(m) * p), cov(m * pp);
    for (double &v : mean) v = in.number();
    for (int r = 0; r < m; ++r) {
        // Mostly B B' + I, sometimes anything.
        const bool any = in.byte() % 4 == 0;
        std::vector<double> b(pp);
        for (double &v : b) v = in.number();
        for (int j = 0; j < p; ++j)
            for (int i = 0; i < p; ++i) {
                double v = 0.0;
                for (int k = 0; k < p; ++k) v += b[i + k * p] * b[j + k * p] / 64.0;
                cov[r * pp + i + j * p] = any ? b[i + j * p] : v + (i == j ? 1.0 : 0.0);
            }
    }
    pattlik_options one;
    pattlik_options_init(&one);
    one.logdet = in.byte() % 2;
    one.with_constant = in.byte() % 2;
    pattlik_options many = one;
    // Copied after the other options are set, so the two calls differ in thread count alone.
    many.threads = 2 + in.byte() % 3;
    pattlik_prior *prior = nullptr;
    if (in.byte() % 2) {
        std::vector<double> mu0(p), lambda0(pp);
        for (double &v : mu0) v = in.number();
        for (int j = 0; j < p; ++j) lambda0[j + j * p] = 1.0 + in.byte();
        // A zero byte puts nu0 at exactly p - 1, which the prior's strict bound excludes. After a
        // refusal prior stays null and the draws are scored by likelihood alone.
        const double kappa0 = in.byte() / 8.0, nu0 = p - 1 + in.byte() / 16.0;
        const int code = pattlik_prior_create(p, mu0.data(), kappa0, nu0, lambda0.data(), &prior);
        if (!valid_code(code)) fault = "prior returned " + std::to_string(code);
    }
    std::vector<double> a(m), b(m), c(m), gm(m * static_cast<std::size_t>(p)), gc(m * pp);
    std::vector<int> sa(m), sb(m), sc(m);
    const int ra =
        pattlik_score(data, prior, &one, m, mean.data(), cov.data(), a.data(), sa.data(), nullptr);
    const int rb =
        pattlik_score(data, prior, &many, m, mean.data(), cov.data(), b.data(), sb.data(), nullptr);
    const int rc = pattlik_gradient(data, prior, &one, m, mean.data(), cov.data(), c.data(),
                                    sc.data(), gm.data(), gc.data());
    // Bad draws are reported through their status, so with a valid handle the calls themselves
    // must succeed.
    if (ra != PATTLIK_OK || rb != PATTLIK_OK || rc != PATTLIK_OK) fault = "scoring refused";
    for (int r = 0; fault.empty() && r < m; ++r) {
        // Compares bytes because NaN never equals itself under ==, and because 0.0 and -0.0 must
        // count as different.
        if (std::memcmp(&a[r], &b[r], sizeof(double)) != 0 || sa[r] != sb[r])
            fault = "threads changed draw " + std::to_string(r);
        else if (std::memcmp(&a[r], &c[r], sizeof(double)) != 0 || sa[r] != sc[r])
            fault = "the gradient call scored draw " + std::to_string(r) + " otherwise";
        else if (sa[r] < PATTLIK_DRAW_OK || sa[r] > PATTLIK_DRAW_NONFINITE)
            fault = "status " + std::to_string(sa[r]);
        else if (sa[r] == PATTLIK_DRAW_NONFINITE && !std::isnan(a[r]))
            fault = "a non-finite draw scored a number";
        else if (sa[r] == PATTLIK_DRAW_NOT_POSITIVE_DEFINITE &&
                 a[r] != -std::numeric_limits<double>::infinity())
            fault = "a draw that is not positive definite scored above -inf";
    }
    pattlik_prior_free(prior);
    pattlik_data_free(data);
    return fault;
}

}  // namespace pattlik_fuzz
