// The rows of one pattern over its observed variables, wherever they are held:
// value (i, j) at base[i + cols[j] * ld].
#ifndef PATTLIK_EVAL_ROW_VIEW_H
#define PATTLIK_EVAL_ROW_VIEW_H

#include <cstddef>
#include <cstdint>

namespace pattlik {

struct RowView {
    const double *base = nullptr;
    std::ptrdiff_t ld = 0;
    const int *cols = nullptr;
    std::int64_t nrows = 0;
    int nvars = 0;

    const double *column(int j) const { return base + cols[j] * ld; }
};

}  // namespace pattlik

#endif
