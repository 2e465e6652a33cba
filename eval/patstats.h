// What each pattern's rows contribute to every draw, summarised once per call:
// the mean and the centred scatter of its rows over its observed variables.
// A pattern's residual cross-product for a draw with mean mu is then
//   C + n (ybar - mu)(ybar - mu)'
// whatever the number of rows.
#ifndef PATTLIK_EVAL_PATSTATS_H
#define PATTLIK_EVAL_PATSTATS_H

#include <cstddef>
#include <vector>

#include "patterns.h"

namespace pattlik {

class PatternStats {
public:
    // Reads each pattern's rows of ydata (leading dimension q) twice.
    PatternStats(const double *ydata, int q, const PatternTable &table);

    // m_k means and the m_k x m_k scatter (both triangles, leading dimension m_k)
    // of pattern k, 0-based; empty for a pattern without variables or rows.
    const double *mean(std::size_t k) const { return values_.data() + offsets_[k]; }
    const double *scatter(std::size_t k) const { return mean(k) + widths_[k]; }

    std::size_t bytes() const { return values_.size() * sizeof(double); }

private:
    std::vector<double> values_;
    std::vector<std::size_t> offsets_;
    std::vector<std::size_t> widths_;
};

}  // namespace pattlik

#endif
