// The engine's scores bit for bit the same whatever the lanes
// (PATTLIK_LANES, for the tests), the batch a draw falls in and the threads.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "pattlik_engine.h"
#include "support/random_problem.h"

namespace {

// Scores `count` draws from `first` on with the lane width forced through PATTLIK_LANES, and the
// test below compares such runs byte for byte with a run of one lane and one thread. Draws are
// stored with stride `ndraw`, so moving the pointer by `first` while keeping that stride selects a
// later block of draws. The variable belongs to the whole process, so it is set just before the
// scoring call and removed right after it.
std::vector<double> scores(pattlik_data *d, const pattlik_test::Problem &pr, const char *lanes,
                           int threads, std::int64_t first, std::int64_t count) {
    setenv("PATTLIK_LANES", lanes, 1);
    pattlik_options o;
    pattlik_options_init(&o);
    o.threads = threads;
    std::vector<double> s(static_cast<std::size_t>(count));
    std::vector<int> status(s.size());
    EXPECT_EQ(
        pattlik_score_packed(d, nullptr, &o, count, pr.draws.data() + first,
                             static_cast<std::int64_t>(pr.ndraw), s.data(), status.data(), nullptr),
        PATTLIK_OK);
    unsetenv("PATTLIK_LANES");
    return s;
}

TEST(EngineLanes, SameBitsForEveryWidthBatchAndThreadCount) {
    for (const pattlik_test::Shape &shape :
         {pattlik_test::Shape{"small", 4, 153, 4, 41},
          pattlik_test::Shape{"wide", 30, 3000, 10, 27},
          pattlik_test::Shape{"correlated", 30, 3000, 10, 27, 0.93, 0.97},
          pattlik_test::Shape{"largest", 128, 600, 4, 19, 0.97}}) {
        pattlik_test::Problem pr = pattlik_test::make_problem(shape, 61);
        pattlik_data *d = nullptr;
        ASSERT_EQ(
            pattlik_data_from_grouped(static_cast<int>(pr.nobs), shape.p, shape.g, pr.patrow.data(),
                                      pr.ydata.data(), pr.patnvar.data(), pr.patvar.data(), &d),
            PATTLIK_OK);
        const std::vector<double> one = scores(d, pr, "1", 1, 0, shape.m);
        for (const char *w : {"2", "4", "8"})
            for (int threads : {1, 3}) {
                const std::vector<double> all = scores(d, pr, w, threads, 0, shape.m);
                // Comparing bytes is stricter than ==, which would take -0.0 for 0.0, and it lets
                // a NaN match itself.
                EXPECT_EQ(std::memcmp(all.data(), one.data(), all.size() * sizeof(double)), 0)
                    << shape.name << " lanes " << w << " threads " << threads;
                // Draws 3 .. : every draw lands in another lane and batch.
                const std::vector<double> shifted = scores(d, pr, w, threads, 3, shape.m - 3);
                // Element 0 of `shifted` is draw 3 of the reference, so with 41 draws the 38
                // shifted scores match elements 3 to 40.
                EXPECT_EQ(
                    std::memcmp(shifted.data(), one.data() + 3, shifted.size() * sizeof(double)), 0)
                    << shape.name << " lanes " << w << " threads " << threads;
            }
        pattlik_data_free(d);
    }
}

}  // namespace
