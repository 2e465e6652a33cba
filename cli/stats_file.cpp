/*
 * Writes pattern statistics as JSON text and reads them back under strict checks. stats_json
 * builds the text by hand, with numbers in a form that returns the same double. read_stats parses
 * a file, checks the top level and passes each part to read_variables or read_pattern. Both report
 * through a shared Reader, which puts the file's path in front of every message. The variables
 * must be read first, because their count bounds the indices in the patterns. Row counts are
 * reconciled across the whole file at the end.
 */
#include "stats_file.h"

#include <cmath>
#include <limits>
#include <new>
#include <nlohmann/json.hpp>
#include <set>

#include "input_error.h"
#include "json_file.h"
#include "output.h"

namespace pattlik_cli {
namespace {

using nlohmann::json;

// Used by both the writer and the reader, so a change here alters what is written and what is
// accepted together.
constexpr const char *format_name = "pattlik-stats";
constexpr int format_version = 1;

// JSON text for a number: the shortest round-trip form, with -0 kept apart
// from 0 (a bare "-0" would read back as the integer 0).
std::string number_text(double value) {
    if (value == 0.0 && std::signbit(value)) return "-0.0";
    return shortest(value);
}

std::string string_text(const std::string &text, std::size_t column) {
    try {
        // dump() throws on invalid UTF-8. The column is reported counting from 1, although the
        // index passed in starts at 0.
        return json(text).dump();
    } catch (const json::exception &) {
        throw InputError("the variable name of column " + std::to_string(column + 1) +
                         " is not UTF-8 text, which a JSON statistics file cannot hold");
    }
}

// Formats count values starting at first, which lets one row be taken out of a flat matrix: with m
// = 3, first = 3 gives the second row. The range must lie within values, and a count of 0 gives
// "[]".
template <typename T, typename Show>
std::string list(const std::vector<T> &values, std::size_t first, std::size_t count, Show show) {
    std::string text = "[";
    for (std::size_t i = 0; i < count; ++i) text += (i ? ", " : "") + show(values[first + i]);
    return text + "]";
}

// ---- reading -----------------------------------------------------------------

class Reader {
public:
    explicit Reader(const std::string &path) : path_(path) {}

    // Being noreturn, it lets the checks below carry on after a call without a return of their
    // own.
    [[noreturn]] void fail(const std::string &where, const std::string &what) const {
        throw InputError(path_ + ": " + where + " " + what);
    }

    // Accepts an object only if it has exactly these names: unknown members are rejected first,
    // then missing ones. Callers depend on this, since they go on to use operator[] on const
    // objects, which requires the key to be there.
    void members(const json &value, const std::string &where,
                 const std::vector<std::string> &names) const {
        if (!value.is_object()) fail(where, "must be an object");
        for (const auto &member : value.items()) {
            bool known = false;
            for (const std::string &name : names) known = known || member.key() == name;
            if (!known) fail(where, "has an unknown member \"" + member.key() + "\"");
        }
        for (const std::string &name : names)
            if (!value.contains(name)) fail(where, "has no member \"" + name + "\"");
    }

    // A whole number from lowest to highest, written as an integer or as a
    // whole floating-point number.
    std::int64_t whole(const json &value, const std::string &where, std::int64_t lowest,
                       std::int64_t highest) const {
        std::int64_t number = 0;
        // Tested before is_number_integer(), which is also true for unsigned values. A value above
        // the int64_t range would be changed by a direct conversion, so it is compared as unsigned
        // first. That comparison needs highest to be non-negative.
        if (value.is_number_unsigned()) {
            const auto u = value.get<std::uint64_t>();
            if (u > static_cast<std::uint64_t>(highest))
                fail(where, "is above " + std::to_string(highest));
            number = static_cast<std::int64_t>(u);
        } else if (value.is_number_integer()) {
            number = value.get<std::int64_t>();
        } else if (value.is_number_float()) {
            const double x = value.get<double>();
            // 3.0 passes and 3.5 does not. The negated comparison also rejects NaN, and the bound
            // of 2^53 rejects infinity and doubles too large to represent every whole number,
            // which keeps the cast below exact and in range.
            if (!(std::trunc(x) == x) || std::fabs(x) > 9007199254740992.0)
                fail(where, "must be a whole number");
            number = static_cast<std::int64_t>(x);
        } else {
            fail(where, "must be a whole number");
        }
        if (number < lowest) fail(where, "is below " + std::to_string(lowest));
        if (number > highest) fail(where, "is above " + std::to_string(highest));
        return number;
    }

    double finite(const json &value, const std::string &where) const {
        if (!value.is_number()) fail(where, "must be a number");
        const double x = value.get<double>();
        if (!std::isfinite(x)) fail(where, "must be finite");
        return x;
    }

    const json &array(const json &value, const std::string &where) const {
        if (!value.is_array()) fail(where, "must be a list");
        return value;
    }

    // Checks the length as well as the type, so callers can index up to length without further
    // tests.
    const json &array_of(const json &value, const std::string &where, std::size_t length,
                         const std::string &of) const {
        if (!value.is_array() || value.size() != length)
            fail(where, "must be a list of " + std::to_string(length) + " " + of);
        return value;
    }

private:
    std::string path_;
};

std::vector<std::string> read_variables(const Reader &reader, const json &value) {
    const json &list = reader.array(value, "variables");
    if (list.empty()) reader.fail("variables", "is empty");
    // The number of variables is later held in an int, and this bound makes that conversion exact.
    if (list.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        reader.fail("variables", "holds too many names");
    std::vector<std::string> names;
    std::set<std::string> seen;
    for (std::size_t j = 0; j < list.size(); ++j) {
        const std::string where = "variables[" + std::to_string(j) + "]";
        if (!list[j].is_string()) reader.fail(where, "must be a string");
        names.push_back(list[j].get<std::string>());
        if (names.back().empty()) reader.fail(where, "is empty");
        // insert reports false in second when the name is already present, so the message points
        // at the later of two equal names.
        if (!seen.insert(names.back()).second)
            reader.fail(where, "repeats the name \"" + names.back() + "\"");
    }
    return names;
}

// Reads one pattern over p variables. The observed list comes first because its length m fixes the
// size of everything after it: m means and an m by m scatter. An empty list is refused, as rows
// with nothing observed belong in skipped_rows.
PatternStats read_pattern(const Reader &reader, const json &value, std::size_t k, int p) {
    const std::string where = "patterns[" + std::to_string(k) + "]";
    reader.members(value, where, {"observed", "rows", "mean", "scatter"});
    PatternStats pattern;
    const json &observed = reader.array(value["observed"], where + ".observed");
    if (observed.empty() || observed.size() > static_cast<std::size_t>(p))
        reader.fail(where + ".observed", "must list from 1 to " + std::to_string(p) + " variables");
    for (std::size_t i = 0; i < observed.size(); ++i) {
        const std::string at = where + ".observed[" + std::to_string(i) + "]";
        const auto j = static_cast<int>(reader.whole(observed[i], at, 0, p - 1));
        // Strict ascent rules out duplicates and gives each set of variables a single spelling:
        // [0, 2] is accepted and [2, 0] is not. The search for repeated patterns in read_stats
        // depends on that.
        if (!pattern.observed.empty() && j <= pattern.observed.back())
            reader.fail(at, "must exceed the variable before it: the list ascends");
        pattern.observed.push_back(j);
    }
    const std::size_t m = pattern.observed.size();
    pattern.rows =
        reader.whole(value["rows"], where + ".rows", 1, std::numeric_limits<std::int64_t>::max());
    const json &mean =
        reader.array_of(value["mean"], where + ".mean", m, "numbers, one per observed variable");
    for (std::size_t i = 0; i < m; ++i)
        pattern.mean.push_back(reader.finite(mean[i], where + ".mean[" + std::to_string(i) + "]"));
    const json &rows = reader.array_of(value["scatter"], where + ".scatter", m,
                                       "rows of " + std::to_string(m) + " numbers");
    // The scatter is held row by row, with element (i, j) at i * m + j. For m = 2, element (1, 0)
    // is at index 2.
    pattern.scatter.resize(m * m);
    for (std::size_t i = 0; i < m; ++i) {
        const std::string row = where + ".scatter[" + std::to_string(i) + "]";
        const json &cells = reader.array_of(rows[i], row, m, "numbers");
        for (std::size_t j = 0; j < m; ++j)
            pattern.scatter[i * m + j] =
                reader.finite(cells[j], row + "[" + std::to_string(j) + "]");
    }
    for (std::size_t i = 0; i < m; ++i) {
        const std::string at = where + ".scatter[" + std::to_string(i) + "]";
        if (pattern.scatter[i * m + i] < 0.0)
            reader.fail(at + "[" + std::to_string(i) + "]", "is negative: a sum of squares is not");
        // Each element below the diagonal is compared with its mirror image. The comparison is
        // exact, with no tolerance: text from stats_json keeps every double, so a symmetric matrix
        // stays symmetric through the file.
        for (std::size_t j = 0; j < i; ++j)
            if (pattern.scatter[i * m + j] != pattern.scatter[j * m + i])
                reader.fail(at + "[" + std::to_string(j) + "]",
                            "differs from " + where + ".scatter[" + std::to_string(j) + "][" +
                                std::to_string(i) + "]: the scatter is symmetric");
    }
    return pattern;
}

// Turns running out of memory into an InputError that names the file, so callers see the same kind
// of error as for bad contents.
std::string file_text(const std::string &path) {
    try {
        return read_file_text(path);
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory reading " + path);
    }
}

}  // namespace

// Expects every pattern to hold m means and m * m scatter values for its m observed variables,
// because the lists are cut by m and not by the vectors' own sizes. Variables are written as
// 0-based indices into the names.
std::string stats_json(const Stats &stats) {
    std::string text = "{\"format\": \"" + std::string(format_name) +
                       "\", \"version\": " + std::to_string(format_version) +
                       ",\n \"variables\": [";
    for (std::size_t j = 0; j < stats.variables.size(); ++j)
        text += (j ? ", " : "") + string_text(stats.variables[j], j);
    text += "],\n \"rows\": " + std::to_string(stats.rows) +
            ", \"skipped_rows\": " + std::to_string(stats.skipped_rows) + ",\n \"patterns\": [";
    for (std::size_t k = 0; k < stats.patterns.size(); ++k) {
        const PatternStats &pattern = stats.patterns[k];
        const std::size_t m = pattern.observed.size();
        text += k ? ",\n  " : "\n  ";
        text += "{\"observed\": " +
                list(pattern.observed, 0, m, [](int j) { return std::to_string(j); }) +
                ", \"rows\": " + std::to_string(pattern.rows) +
                ",\n   \"mean\": " + list(pattern.mean, 0, m, number_text) + ",\n   \"scatter\": [";
        for (std::size_t i = 0; i < m; ++i)
            text += (i ? ",\n               " : "") + list(pattern.scatter, i * m, m, number_text);
        text += "]}";
    }
    return text + "\n ]}\n";
}

Stats read_stats(const std::string &path) {
    const json root = parse_json_text(path, file_text(path));
    const Reader reader(path);
    reader.members(root, "the top level",
                   {"format", "version", "variables", "rows", "skipped_rows", "patterns"});
    if (!root["format"].is_string() || root["format"].get<std::string>() != format_name)
        reader.fail("format", std::string("must be \"") + format_name + "\"");
    const std::int64_t version =
        reader.whole(root["version"], "version", 1, std::numeric_limits<std::int64_t>::max());
    // Any other whole number from 1 up gets a message naming both versions, while a value that is
    // not such a number has already failed in whole().
    if (version != format_version)
        reader.fail("version", std::to_string(version) +
                                   " is not known: this pattlik reads version " +
                                   std::to_string(format_version));
    Stats stats;
    stats.variables = read_variables(reader, root["variables"]);
    const int p = static_cast<int>(stats.variables.size());
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    stats.rows = reader.whole(root["rows"], "rows", 1, most);
    // Skipped rows may not exceed all rows, so the count of rows still to be assigned starts at
    // zero or more.
    stats.skipped_rows = reader.whole(root["skipped_rows"], "skipped_rows", 0, stats.rows);
    const json &patterns = reader.array(root["patterns"], "patterns");
    if (patterns.empty()) reader.fail("patterns", "is empty: no row has an observed value");
    if (patterns.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()))
        reader.fail("patterns", "holds too many patterns");
    std::set<std::vector<int>> seen;
    // Starts with the skipped rows and gains each pattern's rows. With 10 rows, 2 of them skipped,
    // patterns of 5 and 3 bring it to exactly 10.
    std::int64_t counted = stats.skipped_rows;
    for (std::size_t k = 0; k < patterns.size(); ++k) {
        stats.patterns.push_back(read_pattern(reader, patterns[k], k, p));
        const PatternStats &pattern = stats.patterns.back();
        if (!seen.insert(pattern.observed).second)
            reader.fail("patterns[" + std::to_string(k) + "].observed",
                        "repeats the variables of an earlier pattern");
        // Subtracting instead of adding avoids overflow, as counted never exceeds stats.rows. In
        // the example above, a second pattern of 4 rows would fail because only 3 are left.
        if (pattern.rows > stats.rows - counted)
            reader.fail(
                "patterns[" + std::to_string(k) + "].rows",
                "takes the rows of the patterns past \"rows\" = " + std::to_string(stats.rows));
        counted += pattern.rows;
    }
    // The loop has ruled out too many rows, so a difference here means that some rows belong to no
    // pattern.
    if (counted != stats.rows)
        reader.fail("rows", "= " + std::to_string(stats.rows) + " is not the " +
                                std::to_string(counted) +
                                " rows of the patterns and skipped_rows together");
    return stats;
}

}  // namespace pattlik_cli
