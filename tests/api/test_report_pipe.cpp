// A report written to a pipe whose reader has gone: the write fails quietly,
// no SIGPIPE reaches the host, and the host's own signal set-up is as before.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "api/calls.h"
#include "support/direct_model.h"
#include "support/export_call.h"

namespace {

using pattlik_test::Export;
using pattlik_test::ModelCall;
using pattlik_test::untouched;

enum class HostSignals {
    default_action,    // SIGPIPE unblocked, default action: the host would die
    counting_handler,  // unblocked, caught by the host's own handler
    blocked,           // blocked by the host, nothing pending
    blocked_pending    // blocked by the host, one already pending
};

struct PipeCase {
    const char *name;
    HostSignals host;
};

volatile sig_atomic_t handler_calls = 0;

void count_sigpipe(int) { handler_calls = handler_calls + 1; }

bool sigpipe_pending() {
    sigset_t pending;
    sigpending(&pending);
    return sigismember(&pending, SIGPIPE) == 1;
}

bool sigpipe_blocked() {
    sigset_t mask;
    pthread_sigmask(SIG_BLOCK, nullptr, &mask);
    return sigismember(&mask, SIGPIPE) == 1;
}

// Only async-signal-safe output in the child: its standard error is the test's.
int child_failure(const char *what) {
    (void)!write(2, what, std::strlen(what));
    (void)!write(2, "\n", 1);
    return 1;
}

// The host: standard output a pipe with no reader, one call that abandons its
// draw with a FATAL report and one that warns and scores.  Returns its exit status.
int pipe_host(HostSignals host) {
    struct sigaction action {};
    action.sa_handler = host == HostSignals::counting_handler ? count_sigpipe : SIG_DFL;
    sigemptyset(&action.sa_mask);
    sigaction(SIGPIPE, &action, nullptr);
    sigset_t pipe_only;
    sigemptyset(&pipe_only);
    sigaddset(&pipe_only, SIGPIPE);
    const bool host_blocks = host == HostSignals::blocked || host == HostSignals::blocked_pending;
    pthread_sigmask(host_blocks ? SIG_BLOCK : SIG_UNBLOCK, &pipe_only, nullptr);
    if (host == HostSignals::blocked_pending) raise(SIGPIPE);

    int ends[2];
    if (pipe(ends) != 0) return child_failure("pipe failed");
    close(ends[0]);
    dup2(ends[1], 1);
    close(ends[1]);

    ModelCall failing = pattlik_test::one_variable_call();
    failing.draws = {0, -1};
    double out[2] = {untouched, untouched};
    if (pattlik_test::call_export(Export::secdb, failing, out) != 0 || out[0] != untouched)
        return child_failure("the failing secdb call was not abandoned as documented");

    ModelCall warning = pattlik_test::random_call({2, 8, 1, 2, 0, 0}, 82);
    warning.patnvar = {1};
    warning.patvar = {1};
    pattlik_test::set_draw(warning, 1, {0.5, -0.5}, {1, 0, 0, 0x1p-53});
    const long double expected = pattlik_test::direct_scores(warning).logpost(0);
    double scores[3] = {untouched, untouched, untouched};
    if (pattlik_test::call_export(Export::thrdb, warning, scores) != 1 ||
        !(std::fabs(scores[0] - expected) <= 1e-12L * std::fabs(expected)) ||
        scores[2] != untouched)
        return child_failure("the warning thrdb call did not score as documented");

    if (handler_calls != 0) return child_failure("the host's SIGPIPE handler ran");
    if (sigpipe_blocked() != host_blocks) return child_failure("the signal mask changed");
    if (sigpipe_pending() != (host == HostSignals::blocked_pending))
        return child_failure(host == HostSignals::blocked_pending
                                 ? "the host's own pending SIGPIPE was taken away"
                                 : "a SIGPIPE was left pending");
    // Nothing of the reports is left in the stream for the host's exit to write.
    if (std::ferror(stdout)) return child_failure("the stdout stream carries an error");
    if (std::fflush(stdout) != 0) return child_failure("flushing stdout failed");
    return 0;
}

class ReportOnClosedPipe : public ::testing::TestWithParam<PipeCase> {};

TEST_P(ReportOnClosedPipe, HostGoesOn) {
    std::fflush(stdout);
    std::fflush(stderr);
    pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) _exit(pipe_host(GetParam().host));
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the host died of signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    HostSignals, ReportOnClosedPipe,
    ::testing::Values(PipeCase{"default_action", HostSignals::default_action},
                      PipeCase{"counting_handler", HostSignals::counting_handler},
                      PipeCase{"blocked", HostSignals::blocked},
                      PipeCase{"blocked_pending", HostSignals::blocked_pending}),
    [](const ::testing::TestParamInfo<PipeCase> &case_info) {
        return std::string(case_info.param.name);
    });

}  // namespace
