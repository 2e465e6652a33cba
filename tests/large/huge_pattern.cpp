// One pattern of more rows than a 32-bit int holds once a block of rows is
// added to its start: p = 1, q = 2,147,483,600.  The rows are zero pages that
// take no memory until written; two of them hold 1 and 2, so the score is
// -0.5 (1 + 4) for mean 0 and variance 1.  The scatter adds 16 million blocks
// of 128 rows into one running sum, where each block's tiny share falls below
// the sum's last bit: about 1e-10 relative is lost, hence the tolerance.
#include <sys/mman.h>

#include <cmath>
#include <cstdio>

#include "pattlik.h"
#include "pattlik_engine.h"

int main() {
    const double rows = 2147483600.0;
    const std::size_t n = static_cast<std::size_t>(rows);
    void *mapped = mmap(nullptr, n * sizeof(double), PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (mapped == MAP_FAILED) {
        std::perror("mmap");
        return 1;
    }
    double *y = static_cast<double *>(mapped);
    y[0] = 1.0;
    y[n - 1] = 2.0;
    const double nobs = rows, nvar = 1, npat = 1, ndraw = 1, draws[] = {0.0, 1.0};
    const double patrow[] = {1.0, rows + 1.0}, patnvar[] = {1.0}, patvar[] = {1.0};
    double loglik = 0.0;
    const int rc =
        secdb(&nobs, &nvar, &npat, &ndraw, nullptr, draws, patrow, y, patnvar, patvar, &loglik);
    std::printf("secdb: return %d, loglik %.17g\n", rc, loglik);
    pattlik_data *data = nullptr;
    double score = 0.0;
    int status = -1;
    const int made =
        pattlik_data_from_grouped(static_cast<int>(rows), 1, 1, patrow, y, patnvar, patvar, &data);
    const int scored = made == PATTLIK_OK ? pattlik_score_packed(data, nullptr, nullptr, 1, draws,
                                                                 1, &score, &status, nullptr)
                                          : made;
    std::printf("engine: %d, score %.17g\n", scored, score);
    pattlik_data_free(data);
    const bool ok = rc == 1 && std::fabs(loglik + 2.5) < 2.5e-9 && scored == PATTLIK_OK &&
                    std::fabs(score + 2.5) < 2.5e-9;
    std::printf("%s\n", ok ? "1 passed, 0 failed" : "0 passed, 1 failed");
    return ok ? 0 : 1;
}
