// Fuzz bytes to a call.  Small, mostly valid problems come out of most
// inputs; selector bytes pick broken counts, bounds and variable numbers and
// non-finite, huge or subnormal values, so that every refusal, every report
// and the good paths are all reachable.
#include <cfloat>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_call.h"

namespace pattlik_fuzz {
namespace {

constexpr int max_p = 7, max_g = 6, max_m = 5, max_rows_per_pattern = 6;
constexpr std::size_t max_elements = std::size_t(1) << 16;

const double nan_value = std::numeric_limits<double>::quiet_NaN();
const double inf_value = std::numeric_limits<double>::infinity();

// Counts the library must refuse to read.
const double unreadable_counts[] = {nan_value,    -nan_value,    inf_value, -inf_value,
                                    2147483648.0, -2147483649.0, 3e9,       -3e9};

const double special_values[] = {0.0,      -0.0,   nan_value, -nan_value, inf_value, -inf_value,
                                 1e300,    -1e300, 1e200,     1e150,      DBL_MAX,   -DBL_MAX,
                                 4.9e-324, 1e-310, DBL_MIN,   1e-300,     1e-160,    0.5,
                                 1e8,      3e9,    -3e9,      2e9,        1e-8,      1.0};

template <class T, std::size_t N>
constexpr std::size_t count_of(const T (&)[N]) {
    return N;
}

class Reader {
public:
    Reader(const std::uint8_t *bytes, std::size_t size) : bytes_(bytes), size_(size) {}
    std::uint8_t byte() { return at_ < size_ ? bytes_[at_++] : 0; }

    // Mostly small multiples of 1/8; sometimes a special or raw value.
    double value() {
        std::uint8_t sel = byte();
        if (sel < 160) return (sel - 80) / 8.0;
        if (sel < 224) return special_values[(sel - 160) % count_of(special_values)];
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits = bits << 8 | byte();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        return x;
    }

    // A count from `low` to `high`, now and then with a fraction or unreadable.
    double count(int low, int high) {
        std::uint8_t sel = byte();
        if (sel >= 248) return unreadable_counts[sel - 248];
        double n = low + sel % (high - low + 1);
        return sel >= 224 ? n + (n < 0 ? -0.5 : 0.5) : n;
    }

private:
    const std::uint8_t *bytes_;
    std::size_t size_, at_ = 0;
};

// The count the library reads, or -1 when it must refuse it.
long long readable(double v) {
    return v > -2147483649.0 && v < 2147483648.0 ? static_cast<long long>(v) : -1;
}

std::size_t length_of(long long n) { return n > 0 ? static_cast<std::size_t>(n) : 0; }

Buffer allocate(std::size_t n) {
    Buffer b;
    b.size = n <= max_elements ? n : 0;
    b.data.reset(new double[b.size]);
    return b;
}

Buffer scalar(double v) {
    Buffer b = allocate(1);
    b.data[0] = v;
    return b;
}

Buffer values(Reader &in, std::size_t n) {
    Buffer b = allocate(n);
    for (std::size_t i = 0; i < b.size; ++i) b.data[i] = in.value();
    return b;
}

// Contiguous patterns after an optional gap row, then a few overwritten bounds.
std::vector<double> pattern_bounds(Reader &in, long long g) {
    std::vector<double> bounds(length_of(g) + 1);
    bounds[0] = 1 + in.byte() % 2;
    for (std::size_t k = 1; k < bounds.size(); ++k)
        bounds[k] = bounds[k - 1] + 1 + in.byte() % max_rows_per_pattern;
    for (int changes = in.byte() % 4 == 0 ? in.byte() % 3 : 0; changes > 0; --changes) {
        std::size_t k = in.byte() % bounds.size();
        bounds[k] = in.byte() % 2 ? in.value() : bounds[k] + in.count(-3, 2);
    }
    return bounds;
}

// Variables observed by a pattern: mostly an ascending subset of 1..p.
std::vector<double> observed_vars(Reader &in, int m, long long p) {
    std::vector<double> vars;
    int next = 1;
    for (int j = 0; j < m; ++j) {
        int left = m - j, room = static_cast<int>(p) - next + 1 - left;
        const int skip = in.byte();
        next += room > 0 ? skip % (room + 1) : 0;
        vars.push_back(next++);
    }
    if (m > 0 && in.byte() % 8 == 0) {
        const int j = in.byte() % m;
        vars[j] = in.count(-1, static_cast<int>(p) + 1);
    }
    return vars;
}

// Diagonally dominant upper triangles, scaled now and then; otherwise raw values.
void covariance(Reader &in, long long p, double *upper) {
    std::size_t n = length_of(p) * (length_of(p) + 1) / 2;
    std::uint8_t mode = in.byte();
    if (mode % 4 == 0) {
        for (std::size_t i = 0; i < n; ++i) upper[i] = in.value();
        return;
    }
    static const double scales[] = {1.0, 1e300, 1e-300, 4.9e-324, 1e-310, 1e150, 1e-150, 1e10};
    double scale = mode % 4 == 1 ? scales[in.byte() % count_of(scales)] : 1.0;
    for (std::size_t j = 0, at = 0; j < length_of(p); ++j)
        for (std::size_t i = 0; i <= j; ++i, ++at)
            upper[at] = scale * (i == j ? 1.0 + in.byte() / 32.0
                                        : (in.byte() - 128.0) / (256.0 * static_cast<double>(p)));
    if (mode % 8 == 3 && n > 0) {
        const std::size_t at = in.byte() % n;
        upper[at] = in.value();
    }
}

void fill_draws(Reader &in, long long m, long long p, Buffer &draws) {
    if (draws.size == 0) return;
    std::size_t columns = length_of(p) + length_of(p) * (length_of(p) + 1) / 2;
    std::vector<double> row(columns);
    for (std::size_t r = 0; r < length_of(m); ++r) {
        for (std::size_t j = 0; j < length_of(p); ++j) row[j] = in.value();
        covariance(in, p, row.data() + length_of(p));
        for (std::size_t j = 0; j < columns; ++j) draws.data[r + j * length_of(m)] = row[j];
    }
}

void fill_prior(Reader &in, long long p, FuzzCall &call) {
    call.mu0 = values(in, length_of(p));
    call.kappa0 = scalar(in.value());
    call.nu0 = scalar(in.value());
    call.lambda0 = allocate(length_of(p) * length_of(p));
    if (call.lambda0.size == 0) return;
    bool raw = in.byte() % 4 == 0;
    for (std::size_t j = 0; j < length_of(p); ++j)
        for (std::size_t i = 0; i < length_of(p); ++i)
            call.lambda0.data[i + j * length_of(p)] = raw ? in.value() : (i == j ? 1.0 : 0.0);
}

void fill_patterns(Reader &in, long long g, long long p, FuzzCall &call) {
    const std::vector<double> bounds = pattern_bounds(in, g);
    call.patrow = allocate(bounds.size());
    std::memcpy(call.patrow.data.get(), bounds.data(), bounds.size() * sizeof(double));
    call.patnvar = allocate(length_of(g));
    std::vector<std::vector<double>> vars(length_of(g));
    std::size_t widest = 0;
    const int p_small = p > 0 && p <= max_p ? static_cast<int>(p) : 1;
    for (std::size_t k = 0; k < length_of(g); ++k) {
        double m = in.byte() % 8 == 0 ? in.count(-1, p_small + 1) : 1 + in.byte() % p_small;
        call.patnvar.data[k] = m;
        long long mk = readable(m);
        vars[k] = observed_vars(in, mk > 0 && mk <= p_small ? static_cast<int>(mk) : 0, p);
        if (mk > 0) widest = widest > length_of(mk) ? widest : length_of(mk);
    }
    call.patvar = allocate(length_of(g) * widest);
    for (std::size_t k = 0; k < length_of(g); ++k)
        for (std::size_t j = 0; j < widest; ++j)
            call.patvar.data[k + j * length_of(g)] = j < vars[k].size() ? vars[k][j] : nan_value;
}

// Rows up to the last pattern's end, or now and then a count of its own.
double row_count(Reader &in, const Buffer &patrow) {
    std::uint8_t sel = in.byte();
    if (sel >= 248) return unreadable_counts[sel - 248];
    if (sel >= 232) return (sel % 8) - 2.0;
    long long last = readable(patrow.data[patrow.size - 1]);
    if (last - 1 > max_g * max_rows_per_pattern + 2) return sel % 8;  // ydata stays allocatable
    return static_cast<double>((last > 1 ? last - 1 : 0) + sel % 2);
}

// With no draw to score nothing past the four counts may be read: every other
// argument becomes an empty allocation, so any read of it is caught.
void withhold_arrays(FuzzCall &call) {
    for (Buffer *b : {&call.draws, &call.patrow, &call.ydata, &call.patnvar, &call.patvar,
                      &call.mu0, &call.kappa0, &call.nu0, &call.lambda0})
        *b = allocate(0);
}

}  // namespace

FuzzCall decode(const std::uint8_t *bytes, std::size_t size) {
    Reader in(bytes, size);
    FuzzCall call;
    const std::uint8_t flags = in.byte();
    call.thrdb = flags & 1;
    const double p_value = flags >> 1 == 127 ? 2e9 : in.count(-1, max_p);
    const double g_value = in.count(-1, max_g), m_value = in.count(-2, max_m);
    const long long p = readable(p_value), g = readable(g_value), m = readable(m_value);
    fill_patterns(in, g, p, call);
    const double q_value = row_count(in, call.patrow);
    const long long q = readable(q_value);
    call.nobs = scalar(q_value);
    call.nvar = scalar(p_value);
    call.npat = scalar(g_value);
    call.ndraw = scalar(m_value);
    call.ydata = values(in, length_of(q) * length_of(p));
    const std::size_t p_len = length_of(p);
    call.draws = allocate(length_of(m) * (p_len + p_len * (p_len + 1) / 2));
    fill_draws(in, m, p, call.draws);
    if (call.thrdb) fill_prior(in, p, call);
    call.out = allocate(length_of(m) + 1);
    if (!(std::trunc(m_value) >= 1)) withhold_arrays(call);
    return call;
}

}  // namespace pattlik_fuzz
