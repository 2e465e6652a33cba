// Eight threads each make 2000 calls, alternating secdb and thrdb and moving
// over eight different problems, among them one that warns and one that
// fails at its second draw.  Every call must return and write exactly what a
// single-threaded call on the same problem did, bit for bit.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

#include "pattlik.h"
#include "support/direct_model.h"
#include "support/export_call.h"

namespace {

using pattlik_test::ModelCall;

constexpr int thread_count = 8, calls_per_thread = 2000;
using pattlik_test::untouched;

struct Expected {
    int rc = -1;
    std::vector<double> out;  // M + 1 elements, the last one untouched
};

int call_export(bool prior, const ModelCall &c, double *out) {
    using pattlik_test::Export;
    return pattlik_test::call_export(prior ? Export::thrdb : Export::secdb, c, out);
}

Expected run_once(bool prior, const ModelCall &c) {
    Expected e;
    e.out.assign(static_cast<std::size_t>(c.ndraw) + 1, untouched);
    e.rc = call_export(prior, c, e.out.data());
    return e;
}

std::vector<ModelCall> problems() {
    const pattlik_test::RandomLayout layouts[] = {
        {3, 30, 3, 4, 0, 0}, {5, 50, 4, 3, 2, 1}, {2, 12, 2, 5, 0, 0}, {8, 80, 6, 3, 0, 0},
        {4, 40, 5, 4, 0, 0}, {6, 36, 3, 2, 0, 0}, {1, 10, 1, 6, 0, 0}, {35, 70, 3, 2, 0, 0}};
    std::vector<ModelCall> calls;
    std::uint64_t seed = 500;
    for (const auto &layout : layouts) calls.push_back(pattlik_test::random_call(layout, seed++));
    // Problem 3: draw 2 is ill-conditioned (a warning); problem 6: draw 2 is
    // not positive definite (the call is abandoned there).
    pattlik_test::set_draw(calls[2], 2, {0.0, 0.0}, {1.0, 0.0, 0.0, 0x1p-60});
    pattlik_test::set_draw(calls[5], 2, std::vector<double>(6, 0.0), std::vector<double>(36, 1.0));
    return calls;
}

}  // namespace

int main() {
    const std::vector<ModelCall> calls = problems();
    // Reports go to standard output; thousands of them would only flood the log.
    std::fflush(stdout);
    const int saved = dup(1), sink = open("/dev/null", O_WRONLY);
    dup2(sink, 1);

    std::vector<Expected> expected[2];
    for (int prior = 0; prior < 2; ++prior)
        for (const ModelCall &c : calls) expected[prior].push_back(run_once(prior, c));

    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < thread_count; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < calls_per_thread; ++i) {
                const std::size_t k = static_cast<std::size_t>(t + i / 2) % calls.size();
                const int prior = i % 2;
                const Expected got = run_once(prior, calls[k]);
                const Expected &want = expected[prior][k];
                if (got.rc != want.rc ||
                    std::memcmp(got.out.data(), want.out.data(), got.out.size() * sizeof(double)))
                    ++mismatches;
            }
        });
    for (std::thread &t : threads) t.join();

    std::fflush(stdout);
    dup2(saved, 1);
    int failed_problems = 0;
    for (int prior = 0; prior < 2; ++prior)
        failed_problems += expected[prior][5].rc == 0 && expected[prior][2].rc == 1;
    std::printf("%d calls in %d threads, %d differing from the single-threaded run\n",
                thread_count * calls_per_thread, thread_count, mismatches.load());
    if (failed_problems != 2) std::printf("the failing and warning problems did not behave so\n");
    return mismatches == 0 && failed_problems == 2 ? 0 : 1;
}
