#include "scoring.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>

#include "pattlik.h"
#include "progress.h"

namespace pattlik_cli {
namespace {

// The library leaves the rejected draw and all later ones untouched: the
// first score still holding this NaN is the rejected one.
constexpr std::uint64_t unscored_bits = 0x7ff8dead5c0e0000ULL;

double unscored() {
    double value;
    std::memcpy(&value, &unscored_bits, sizeof value);
    return value;
}

bool is_unscored(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits == unscored_bits;
}

struct Range {
    std::size_t first, count;
};

class Scorer {
public:
    Scorer(const LibraryData &data, const Draws &draws, const Prior *prior)
        : data_(data), draws_(draws), prior_(prior), scores_(draws.count, unscored()) {}

    // Scores a range in blocks, one library call each, until done or stopped.
    void run(Range chunk, std::size_t block) noexcept {
        try {
            run_blocks(chunk, block);
        } catch (...) {
            const std::lock_guard<std::mutex> guard(failure_mutex_);
            if (!failure_) failure_ = std::current_exception();
            stop_.store(true);
        }
    }

    // Throws what a worker could not handle, such as storage it could not get.
    void rethrow_failure() const {
        if (failure_) std::rethrow_exception(failure_);
    }

    bool failed() const { return failure_ != nullptr; }
    void stop() { stop_.store(true); }

    std::size_t done() const { return done_.load(); }
    std::vector<double> &scores() { return scores_; }
    std::optional<std::size_t> rejected() const {
        const std::size_t first = rejected_.load();
        if (first == none) return std::nullopt;
        return first;
    }

private:
    static constexpr std::size_t none = std::numeric_limits<std::size_t>::max();

    void run_blocks(Range chunk, std::size_t block) {
        std::vector<double> packed;
        for (std::size_t first = chunk.first; first < chunk.first + chunk.count; first += block) {
            // Draws before a rejected one are still scored, so that the first
            // rejected draw is found whatever the number of threads.
            if (stop_.load() || rejected_.load() < first) return;
            const Range part{first, std::min(block, chunk.first + chunk.count - first)};
            if (!call_library(part, packed)) {
                record_rejection(part);
                return;
            }
            done_ += part.count;
        }
    }

    // The draw matrix's leading dimension is its row count, so a range is
    // repacked column by column on its own.
    bool call_library(Range part, std::vector<double> &packed) {
        const std::size_t width = draws_.width;
        packed.resize(part.count * width);
        for (std::size_t r = 0; r < part.count; ++r)
            for (std::size_t c = 0; c < width; ++c)
                packed[r + c * part.count] = draws_.values[(part.first + r) * width + c];
        const double ndraw = static_cast<double>(part.count);
        double *out = scores_.data() + part.first;
        if (prior_ == nullptr)
            return secdb(&data_.nobs, &data_.nvar, &data_.npat, &ndraw, nullptr, packed.data(),
                         data_.patrow.data(), data_.ydata.data(), data_.patnvar.data(),
                         data_.patvar.data(), out) == 1;
        return thrdb(&data_.nobs, &data_.nvar, &data_.npat, &ndraw, nullptr, packed.data(),
                     data_.patrow.data(), data_.ydata.data(), data_.patnvar.data(),
                     data_.patvar.data(), prior_->mu0.data(), &prior_->kappa0, &prior_->nu0,
                     prior_->lambda0.data(), out) == 1;
    }

    void record_rejection(Range part) {
        std::size_t draw = part.first;
        while (draw < part.first + part.count - 1 && !is_unscored(scores_[draw])) ++draw;
        std::size_t seen = rejected_.load();
        while (draw < seen && !rejected_.compare_exchange_weak(seen, draw)) {
        }
    }

    const LibraryData &data_;
    const Draws &draws_;
    const Prior *prior_;
    std::vector<double> scores_;
    std::atomic<std::size_t> done_{0};
    std::atomic<std::size_t> rejected_{none};
    std::atomic<bool> stop_{false};
    std::mutex failure_mutex_;
    std::exception_ptr failure_;
};

// Blocks small enough for the progress bar to move, large enough that the
// per-call set-up stays negligible.
std::size_t block_size(std::size_t chunk) { return std::max<std::size_t>(256, chunk / 50 + 1); }

}  // namespace

Scores score_draws(const LibraryData &data, const Draws &draws, const Prior *prior,
                   unsigned threads) {
    Scorer scorer(data, draws, prior);
    const std::size_t chunks = std::max<std::size_t>(1, std::min<std::size_t>(threads, draws.count));
    std::mutex finish_mutex;
    std::condition_variable all_finished;
    std::size_t running = chunks;
    std::vector<std::thread> workers;
    const auto join_all = [&workers] {
        for (std::thread &worker : workers) worker.join();
    };
    for (std::size_t c = 0; c < chunks; ++c) {
        const std::size_t first = draws.count * c / chunks;
        const std::size_t last = draws.count * (c + 1) / chunks;
        const Range chunk{first, last - first};
        try {
            workers.emplace_back([&, chunk] {
                scorer.run(chunk, block_size(chunk.count));
                const std::lock_guard<std::mutex> guard(finish_mutex);
                --running;
                all_finished.notify_one();
            });
        } catch (...) {
            scorer.stop();
            join_all();
            throw;
        }
    }

    ProgressBar bar(draws.count);
    std::unique_lock<std::mutex> lock(finish_mutex);
    while (!all_finished.wait_for(lock, std::chrono::milliseconds(100),
                                  [&] { return running == 0; }))
        bar.show(scorer.done());
    lock.unlock();
    join_all();
    Scores result;
    result.rejected_draw = scorer.rejected();
    bar.finish(!result.rejected_draw && !scorer.failed());
    scorer.rethrow_failure();

    result.values = std::move(scorer.scores());
    return result;
}

}  // namespace pattlik_cli
