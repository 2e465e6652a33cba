// Writes random calls and the scores this build of the library gives them, for
// the Windows host to replay against the DLL.  Binary, little-endian doubles;
// per call: nobs nvar npat ndraw kappa0 nu0, the lengths of draws patrow ydata
// patnvar patvar mu0 lambda0, those seven arrays, then ndraw secdb scores and
// ndraw thrdb scores.
#include <cstdio>
#include <vector>

#include "pattlik.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::ModelCall;
using pattlik_test::RandomLayout;

// Widths up to 70 so that the blocked LAPACK paths run too; gaps, unused draw
// columns and single-row patterns included.
const RandomLayout layouts[] = {
    {1, 6, 1, 4, 0, 0},     {2, 5, 3, 3, 0, 0},    {4, 30, 4, 6, 2, 1},   {7, 120, 9, 4, 0, 0},
    {12, 400, 10, 3, 3, 2}, {36, 100, 4, 2, 0, 0}, {70, 150, 3, 2, 0, 0}, {5, 5, 5, 5, 0, 0},
};

void put(std::FILE *f, double x) { std::fwrite(&x, sizeof x, 1, f); }

void put(std::FILE *f, const std::vector<double> &v) {
    std::fwrite(v.data(), sizeof(double), v.size(), f);
}

bool write_call(std::FILE *f, const ModelCall &c) {
    std::vector<double> loglik(static_cast<std::size_t>(c.ndraw)), logpost(loglik.size());
    if (secdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, nullptr, c.draws.data(), c.patrow.data(),
              c.ydata.data(), c.patnvar.data(), c.patvar.data(), loglik.data()) != 1 ||
        thrdb(&c.nobs, &c.nvar, &c.npat, &c.ndraw, nullptr, c.draws.data(), c.patrow.data(),
              c.ydata.data(), c.patnvar.data(), c.patvar.data(), c.mu0.data(), &c.kappa0, &c.nu0,
              c.lambda0.data(), logpost.data()) != 1)
        return false;
    for (double x : {c.nobs, c.nvar, c.npat, c.ndraw, c.kappa0, c.nu0}) put(f, x);
    const std::vector<double> *arrays[] = {&c.draws,  &c.patrow, &c.ydata,  &c.patnvar,
                                           &c.patvar, &c.mu0,    &c.lambda0};
    for (const std::vector<double> *a : arrays) put(f, static_cast<double>(a->size()));
    for (const std::vector<double> *a : arrays) put(f, *a);
    put(f, loglik);
    put(f, logpost);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_fixtures FILE\n");
        return 2;
    }
    std::FILE *f = std::fopen(argv[1], "wb");
    if (!f) return 1;
    std::uint64_t seed = 900;
    for (const RandomLayout &layout : layouts)
        if (!write_call(f, pattlik_test::random_call(layout, seed++))) {
            std::fprintf(stderr, "the library refused a fixture call\n");
            return 1;
        }
    return std::fclose(f) == 0 ? 0 : 1;
}
