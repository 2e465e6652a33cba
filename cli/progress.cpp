/*
 * Draws the bar by rewriting one line of standard error, with show called as work advances and
 * finish once at the end.
 */
#include "progress.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace pattlik_cli {
namespace {

double delay_seconds() {
    const char *setting = std::getenv("PATTLIK_PROGRESS_DELAY");
    if (setting == nullptr || *setting == '\0') return 0.5;
    char *end = nullptr;
    const double value = std::strtod(setting, &end);
    // Trailing characters, negative values and NaN all fall back to 0.5.
    return (*end == '\0' && value >= 0.0) ? value : 0.5;
}

}  // namespace

ProgressBar::ProgressBar(std::size_t total)
    : total_(total),
      terminal_(isatty(STDERR_FILENO) == 1),
      start_(std::chrono::steady_clock::now()),
      delay_(delay_seconds()) {}

void ProgressBar::show(std::size_t done) {
    if (!terminal_ || total_ == 0) return;
    // The delay holds back only the first drawing, and it applies to finish as well, so a quick
    // job prints nothing.
    if (!drawn_ && std::chrono::steady_clock::now() - start_ < delay_) return;
    constexpr std::size_t width = 40;
    // 50 of 200 draws fill 10 of the 40 places.
    const std::size_t filled = done * width / total_;
    const std::string bar = std::string(filled, '#') + std::string(width - filled, '-');
    std::fprintf(stderr, "\r[%s] %3zu%% %zu/%zu draws", bar.c_str(), done * 100 / total_, done,
                 total_);
    std::fflush(stderr);
    drawn_ = true;
}

void ProgressBar::finish(bool completed) {
    if (completed) show(total_);
    if (drawn_) std::fputc('\n', stderr);
}

}  // namespace pattlik_cli
