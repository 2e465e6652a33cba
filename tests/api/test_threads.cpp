// Both exports called from several threads at once, on different problems.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "api/calls.h"
#include "support/direct_model.h"

namespace {

using pattlik_test::DirectScores;
using pattlik_test::Export;
using pattlik_test::ModelCall;
using pattlik_test::RandomLayout;

// One thread's problem, its reference scores and its tallies. During the run a Job is touched by
// its own thread alone, so the counters need no lock, and the test reads them after the joins.
struct Job {
    ModelCall call;
    DirectScores expected;
    int mismatches = 0;
    int bad_returns = 0;
    std::string first_mismatch;
};

void work(Job &job, int rounds) {
    const std::size_t m = job.expected.loglik.size();
    // One element more than there are draws, a guard that must still hold the untouched value
    // after each call and so catches a write past the end.
    std::vector<double> out(m + 1);
    for (int round = 0; round < rounds; ++round) {
        const Export which = (round % 2 == 0) ? Export::secdb : Export::thrdb;
        // Refilled before each call, so that a score left over from the round before cannot pass
        // for a new one.
        out.assign(m + 1, pattlik_test::untouched);
        if (pattlik_test::call_export(which, job.call, out.data()) != 1) ++job.bad_returns;
        for (std::size_t r = 0; r <= m; ++r) {
            const bool good =
                r == m ? out[r] == pattlik_test::untouched
                       : static_cast<bool>(pattlik_test::within_relative(
                             out[r], pattlik_test::expected_score(which, job.expected, r), 1e-12L));
            if (good) continue;
            // Counts go on, but the text is built for the first mismatch alone, which keeps 200
            // rounds of failures readable.
            if (job.mismatches++ == 0) {
                std::ostringstream text;
                text << pattlik_test::export_name(which) << " round " << round << " element " << r
                     << ": " << out[r];
                job.first_mismatch = text.str();
            }
        }
    }
}

TEST(Threads, ConcurrentCallsGiveEveryScore) {
    const RandomLayout layouts[] = {{3, 30, 3, 4, 0, 0}, {5, 50, 4, 3, 2, 1}, {2, 12, 2, 5, 0, 0},
                                    {8, 80, 6, 3, 0, 0}, {4, 40, 5, 4, 0, 0}, {6, 36, 3, 2, 0, 0},
                                    {1, 10, 1, 6, 0, 0}, {35, 70, 3, 2, 0, 0}};
    std::vector<Job> jobs;
    std::uint64_t seed = 100;
    for (const RandomLayout &layout : layouts) {
        Job job;
        job.call = pattlik_test::random_call(layout, seed++);
        job.expected = pattlik_test::direct_scores(job.call);
        jobs.push_back(job);
    }
    std::vector<std::thread> threads;
    // std::thread copies its arguments, hence std::ref. The threads hold references into jobs, so
    // the vector must not grow from here until the joins.
    for (Job &job : jobs) threads.emplace_back(work, std::ref(job), 200);
    for (std::thread &t : threads) t.join();
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        EXPECT_EQ(jobs[i].bad_returns, 0) << "thread " << i;
        EXPECT_EQ(jobs[i].mismatches, 0) << "thread " << i << ", first: " << jobs[i].first_mismatch;
    }
}

}  // namespace
