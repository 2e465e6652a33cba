// Thousands of calls over the good paths and every failure path, for a
// memory checker to find what any of them leaves behind.  Each case must
// also return what it should, so that the path is really taken.
//
//   leak_calls ROUNDS            every case but the storage failure (valgrind
//                                cannot throw from a failed allocation)
//   leak_calls ROUNDS storage    the storage failure alone, checking that the
//                                heap in use does not grow from round to round
#include <fcntl.h>
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <vector>

#include "pattlik.h"
#include "support/direct_model.h"
#include "support/export_call.h"

namespace {

using pattlik_test::ModelCall;

const double nan_value = std::numeric_limits<double>::quiet_NaN();

struct Case {
    const char *name;
    std::function<void(ModelCall &)> change;
    int secdb_rc, thrdb_rc;
};

int call_export(bool prior, const ModelCall &c, double *out) {
    using pattlik_test::Export;
    return pattlik_test::call_export(prior ? Export::thrdb : Export::secdb, c, out);
}

// Three variables, 12 rows in 3 patterns (pattern 1 observing all), 3 draws.
ModelCall base() { return pattlik_test::random_call({3, 12, 3, 3, 0, 0}, 7); }

void set_cov(ModelCall &c, int r, const std::vector<double> &cov) {
    pattlik_test::set_draw(c, r, {0.0, 0.0, 0.0}, cov);
}

const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"good", [](ModelCall &) {}, 1, 1},
        {"ill-conditioned",
         [](ModelCall &c) {
             set_cov(c, 2, {1, 0, 0, 0, 1, 0, 0, 0, 0x1p-60});
         },
         1, 1},
        {"not positive definite",
         [](ModelCall &c) {
             set_cov(c, 2, {1, 2, 0, 2, 1, 0, 0, 0, 1});
         },
         0, 0},
        {"NaN pivot",
         [](ModelCall &c) {
             set_cov(c, 1, {1, 0, 0, nan_value, 1, 0, 0, 0, 1});
         },
         0, 0},
        {"no variables", [](ModelCall &c) { c.patnvar[1] = 0; }, 0, 0},
        {"no rows", [](ModelCall &c) { c.patrow[2] = c.patrow[1]; }, 0, 0},
        {"count NaN", [](ModelCall &c) { c.nobs = nan_value; }, 0, 0},
        {"count beyond 32 bits", [](ModelCall &c) { c.ndraw = 3e9; }, 0, 0},
        {"bound NaN", [](ModelCall &c) { c.patrow[1] = nan_value; }, 0, 0},
        {"more variables than p", [](ModelCall &c) { c.patnvar[0] = 4; }, 0, 0},
        {"variable zero", [](ModelCall &c) { c.patvar[0] = 0; }, 0, 0},
        {"variable above p", [](ModelCall &c) { c.patvar[0 + 2 * 3] = 4; }, 0, 0},
        {"variables not ascending", [](ModelCall &c) { c.patvar[0 + 1 * 3] = 1; }, 0, 0},
        {"rows outside", [](ModelCall &c) { c.patrow[3] = 20; }, 0, 0},
        {"address space", [](ModelCall &c) { c.nvar = 2e9; }, 0, 0},
        {"storage", [](ModelCall &c) { c.nvar = 1e8; }, 0, 0},
        // Every pattern block is positive definite, the whole covariance is not.
        {"prior not positive definite",
         [](ModelCall &c) {
             c.patnvar = {1, 1, 1};
             c.patvar = {1, 2, 3};
             set_cov(c, 2, {1, 2, 0, 2, 1, 0, 0, 0, 1});
         },
         1, 0},
        {"prior without variables",
         [](ModelCall &c) {
             c.nvar = 0;
             c.npat = 0;
         },
         1, 0},
    };
    return all;
}

}  // namespace

int main(int argc, char **argv) {
    const int rounds = argc > 1 ? std::atoi(argv[1]) : 100;
    const bool storage_only = argc > 2 && std::strcmp(argv[2], "storage") == 0;
    std::vector<ModelCall> calls;
    std::vector<Case> chosen;
    for (const Case &k : cases()) {
        if ((std::strcmp(k.name, "storage") == 0) != storage_only) continue;
        chosen.push_back(k);
        calls.push_back(base());
        k.change(calls.back());
    }
    std::fflush(stdout);
    const int saved = dup(1), sink = open("/dev/null", O_WRONLY);
    dup2(sink, 1);
    int wrong = 0, made = 0;
    std::vector<double> out(8);
    std::size_t heap_after_first = 0;
    for (int round = 0; round < rounds; ++round) {
        if (round == 1) heap_after_first = mallinfo2().uordblks;
        for (std::size_t i = 0; i < calls.size(); ++i)
            for (int prior = 0; prior < 2; ++prior, ++made) {
                const int want = prior ? chosen[i].thrdb_rc : chosen[i].secdb_rc;
                if (call_export(prior, calls[i], out.data()) == want) continue;
                if (round == 0)
                    std::fprintf(stderr, "%s: not the expected return\n", chosen[i].name);
                ++wrong;
            }
    }
    const std::size_t growth = mallinfo2().uordblks - heap_after_first;
    std::fflush(stdout);
    dup2(saved, 1);
    std::printf("%d calls, %d with an unexpected return, heap grown by %zu bytes after round 1\n",
                made, wrong, growth);
    return wrong == 0 && (!storage_only || growth == 0) ? 0 : 1;
}
