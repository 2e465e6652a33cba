// The statistics file: per missing-data pattern, the row count, mean and
// centred scatter of the data, all a score needs of them, as JSON.
#ifndef PATTLIK_CLI_STATS_FILE_H
#define PATTLIK_CLI_STATS_FILE_H

#include <cstdint>
#include <string>
#include <vector>

namespace pattlik_cli {

struct PatternStats {
    std::vector<int> observed;  // variables, 0-based, ascending
    std::int64_t rows = 0;
    std::vector<double> mean;     // per observed variable
    std::vector<double> scatter;  // m x m, symmetric, sum_i (y_i - mean)(y_i - mean)'
};

struct Stats {
    std::vector<std::string> variables;
    std::int64_t rows = 0;          // every data row read, skipped ones included
    std::int64_t skipped_rows = 0;  // rows with nothing observed
    std::vector<PatternStats> patterns;
};

// {"format": "pattlik-stats", "version": 1, "variables": [...], "rows": n,
//  "skipped_rows": n, "patterns": [{"observed": [...], "rows": n,
//  "mean": [...], "scatter": [[...], ...]}, ...]}, numbers in their
// shortest round-trip form.  Throws InputError for a variable name that is
// not UTF-8 (JSON holds nothing else).
std::string stats_json(const Stats &stats);

// Every member is checked: types, lengths, indices, counts and finite
// numbers; throws InputError naming the member at fault.
Stats read_stats(const std::string &path);

}  // namespace pattlik_cli

#endif
