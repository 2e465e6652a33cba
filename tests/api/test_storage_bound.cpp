// Working storage follows the widest pattern, not the number of variables:
// with p = 3000 and no pattern a call needs little beyond the covariance of
// the draw, so it succeeds under an address-space limit that four p x p work
// arrays (288 MB) would exceed.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pattlik.h"

namespace {

// Bytes of address space the process maps now.
[[maybe_unused]] long long mapped_bytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmSize:", 0) == 0) return std::stoll(line.substr(7)) * 1024;
    return -1;
}

TEST(StorageBound, ManyVariablesWithoutPatterns) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer reserves its own address space";
#else
    const int p = 3000;
    const double nobs = 1, nvar = p, npat = 0, ndraw = 1;
    const std::size_t columns = p + static_cast<std::size_t>(p) * (p + 1) / 2;  // 36 MB of draws
    std::vector<double> draws(columns, 0.0), ydata(p, 0.0);
    const double patrow[] = {1.0};
    std::fflush(stdout);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Room for the draw's covariance (72 MB) and a little more.
        const rlim_t limit = static_cast<rlim_t>(mapped_bytes()) + (120ULL << 20);
        rlimit rl{limit, limit};
        setrlimit(RLIMIT_AS, &rl);
        double loglik = 1.0;
        const int rc = secdb(&nobs, &nvar, &npat, &ndraw, nullptr, draws.data(), patrow,
                             ydata.data(), nullptr, nullptr, &loglik);
        _exit(rc == 1 && loglik == 0.0 ? 0 : 10 + rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the call failed under a 120 MB margin";
#endif
}

}  // namespace
