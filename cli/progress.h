// A progress bar on standard error, shown only on a terminal and only once a
// job has run for a moment.
#ifndef PATTLIK_CLI_PROGRESS_H
#define PATTLIK_CLI_PROGRESS_H

#include <chrono>
#include <cstddef>

namespace pattlik_cli {

class ProgressBar {
public:
    // Seconds before the bar appears: PATTLIK_PROGRESS_DELAY if set, else 0.5.
    explicit ProgressBar(std::size_t total);
    void show(std::size_t done);
    // Ends the bar's line, if it was ever drawn, full when the job completed.
    void finish(bool completed);

private:
    std::size_t total_;
    bool terminal_;
    bool drawn_ = false;
    std::chrono::steady_clock::time_point start_;
    std::chrono::duration<double> delay_;
};

}  // namespace pattlik_cli

#endif
