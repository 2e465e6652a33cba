/*
 * Reads a CSV of draws into one flat array, letting the columns come in any order. The first row
 * goes through ColumnMap::place, which resolves each column name to a mean or a covariance,
 * refuses repeats and gaps, and returns the packed slot of each file column. Later rows go through
 * add_draw, which parses the cells and scatters them into those slots. The slots follow the order
 * of the file's mean columns, recorded in Draws::order, so code that uses the values must arrange
 * the data's variables in that order too.
 */
#include "draws_file.h"

#include <algorithm>
#include <limits>
#include <new>
#include <unordered_map>

#include "cells.h"
#include "csv_table.h"
#include "input_error.h"

namespace pattlik_cli {
namespace {

// The largest size_t, which no column index reaches, so it can mark a packed column as still free.
constexpr std::size_t unplaced = std::numeric_limits<std::size_t>::max();

// p means plus p(p+1)/2 covariance elements: 3 + 6 = 9 for three variables.
std::size_t packed_width(std::size_t p) { return p + p * (p + 1) / 2; }

// Column of element (i, j), i <= j, in the packed layout.
std::size_t packed_column(std::size_t p, std::size_t i, std::size_t j) {
    // The columns before j hold 1 + 2 + ... + j = j(j+1)/2 elements. With p = 3, element (1, 2)
    // lands at 3 + 3 + 1 = 7.
    return p + j * (j + 1) / 2 + i;
}

// Maps the file's columns onto the packed layout by name.
class ColumnMap {
public:
    // The path, variables and source are kept as references, so the map must not outlive the
    // constructor's arguments.
    ColumnMap(const std::string &path, const std::vector<std::string> &variables,
              const NameSource &source)
        : path_(path), variables_(variables), source_(source) {
        // emplace keeps the first index of a repeated name, so no column can resolve to the later
        // one.
        for (std::size_t j = 0; j < variables.size(); ++j) index_.emplace(variables[j], j);
    }

    // position[c]: the packed column of file column c over the variables
    // in the order of the mean columns, which order[k] lists as data indices.
    std::vector<std::size_t> place(const CsvRow &header, std::vector<std::size_t> &order) const {
        // Tested before names are resolved: otherwise a file without a header would be reported as
        // having an unknown column name.
        if (std::all_of(header.cells.begin(), header.cells.end(),
                        [](const std::string &cell) { return draw_value(cell).has_value(); }))
            throw InputError(path_ + ", line " + std::to_string(header.line) +
                             ": the first row holds numbers, not a header; a draws file starts "
                             "with a header naming each column after the variables of " +
                             source_.path + " (" + printer() + " prints it)");
        const std::size_t p = variables_.size();
        std::vector<Element> elements;
        // Indexed by packed column in the data's variable order, holding the file column that
        // fills it; it reveals both repeats and gaps.
        std::vector<std::size_t> column_of(packed_width(p), unplaced);
        for (std::size_t c = 0; c < header.cells.size(); ++c) {
            elements.push_back(resolve(header, c));
            const std::size_t k = elements.back().packed(p);
            if (column_of[k] != unplaced)
                throw InputError(place_of(header, c) + ": " + what(k) + " is already in column " +
                                 std::to_string(column_of[k] + 1) + " (" +
                                 header.cells[column_of[k]] + ")");
            column_of[k] = c;
        }
        std::vector<std::string> missing;
        const std::vector<std::string> names = draw_column_names(variables_);
        // draw_column_names lists the names in packed order, so names[k] belongs to slot k. With
        // no slot repeated and none empty, the header has exactly packed_width(p) columns.
        for (std::size_t k = 0; k < column_of.size(); ++k)
            if (column_of[k] == unplaced) missing.push_back(names[k]);
        if (!missing.empty()) {
            std::string list;
            // At most six names are listed: nine missing give six and "and 3 more".
            for (std::size_t i = 0; i < missing.size() && i < 6; ++i)
                list += (i ? ", " : "") + missing[i];
            if (missing.size() > 6) list += " and " + std::to_string(missing.size() - 6) + " more";
            throw InputError(path_ + ", line " + std::to_string(header.line) + ": no column for " +
                             list + " (" + printer() + " prints the header in full)");
        }
        // Every variable has its mean column: their order is the draws'.
        order.clear();
        // Inverts order: rank[v] is the place of data variable v among the mean columns. It must
        // be complete before the next loop, since a covariance column may stand ahead of the means
        // it refers to.
        std::vector<std::size_t> rank(p);
        for (const Element &element : elements)
            if (element.mean) {
                rank[element.i] = order.size();
                order.push_back(element.i);
            }
        std::vector<std::size_t> position;
        // With variables a, b and the header mean_b, mean_a, cov_a_a, cov_a_b, cov_b_b, order is
        // {1, 0} and rank is {1, 0}. cov_a_a becomes (1, 1) at 2 + 1 + 1 = 4, cov_a_b goes to 3
        // and cov_b_b to 2, so position is {0, 1, 4, 3, 2}.
        for (const Element &element : elements) {
            const Element ranked{element.mean, rank[element.i], rank[element.j]};
            position.push_back(ranked.packed(p));
        }
        return position;
    }

private:
    std::string printer() const {
        return "pattlik draws-header " + source_.option + " " + source_.path;
    }

    std::string place_of(const CsvRow &header, std::size_t c) const {
        return path_ + ", line " + std::to_string(header.line) + ", column " +
               std::to_string(c + 1) + " (" + shown_cell(header.cells[c]) + ")";
    }

    // Inverts Element::packed for messages. With p = 3 and k = 7, j climbs to 2, whose column
    // starts at 6, which leaves i = 1: the covariance of variables 1 and 2.
    std::string what(std::size_t k) const {
        const std::size_t p = variables_.size();
        if (k < p) return "the mean of " + variables_[k];
        std::size_t j = 0;
        while (packed_column(p, 0, j + 1) <= k) ++j;
        const std::size_t i = k - packed_column(p, 0, j);
        return i == j ? "the variance of " + variables_[i]
                      : "the covariance of " + variables_[i] + " and " + variables_[j];
    }

    // A mean (of variable i) or a covariance (of i and j, either way round).
    struct Element {
        bool mean;
        // For a mean, j repeats i, so place can look up both ranks without a special case.
        std::size_t i, j;
        // min and max fold both spellings of a pair onto the upper triangle, so cov_a_b and
        // cov_b_a claim the same slot and count as a repeat.
        std::size_t packed(std::size_t p) const {
            return mean ? i : packed_column(p, std::min(i, j), std::max(i, j));
        }
    };

    // Finds the element a column name stands for, as data indices. A known prefix followed by
    // unknown variables falls through to the final throw.
    Element resolve(const CsvRow &header, std::size_t c) const {
        const std::string &name = header.cells[c];
        if (name.rfind("mean_", 0) == 0) {
            const auto found = index_.find(name.substr(5));
            if (found != index_.end()) return Element{true, found->second, found->second};
        } else if (name.rfind("cov_", 0) == 0) {
            // Names may hold underscores themselves: every split is tried.
            const std::string pair = name.substr(4);
            // With variables a, b_c, a_b and c, the name cov_a_b_c splits both as a with b_c and
            // as a_b with c, and is refused.
            std::vector<std::pair<std::size_t, std::size_t>> splits;
            for (std::size_t at = pair.find('_'); at != std::string::npos;
                 at = pair.find('_', at + 1)) {
                const auto a = index_.find(pair.substr(0, at));
                const auto b = index_.find(pair.substr(at + 1));
                if (a != index_.end() && b != index_.end())
                    splits.emplace_back(a->second, b->second);
            }
            if (splits.size() > 1)
                throw InputError(place_of(header, c) + ": the name could be the covariance of " +
                                 variables_[splits[0].first] + " and " +
                                 variables_[splits[0].second] + " or of " +
                                 variables_[splits[1].first] + " and " +
                                 variables_[splits[1].second] + "; rename the variables");
            if (splits.size() == 1) return Element{false, splits[0].first, splits[0].second};
        }
        throw InputError(place_of(header, c) + ": not a column of draws over the variables of " +
                         source_.path + ": columns are named mean_NAME and cov_NAME_NAME (" +
                         printer() + " prints the header)");
    }

    const std::string &path_;
    const std::vector<std::string> &variables_;
    const NameSource &source_;
    std::unordered_map<std::string, std::size_t> index_;
};

void add_draw(Draws &draws, const std::string &path, const CsvRow &header,
              const std::vector<std::size_t> &position, const CsvRow &row) {
    // Must come first: the loop below indexes row.cells, position and header.cells with the same
    // c, up to draws.width.
    if (row.cells.size() != draws.width)
        throw InputError(path + ", line " + std::to_string(row.line) + ": " +
                         std::to_string(row.cells.size()) + " columns, but the header names " +
                         std::to_string(draws.width));
    // Cells are stored out of file order, so the row's space is made up front. If a cell throws,
    // count still excludes the half-filled row.
    const std::size_t first = draws.values.size();
    draws.values.resize(first + draws.width);
    for (std::size_t c = 0; c < draws.width; ++c) {
        const std::string &cell = row.cells[c];
        const auto number = draw_value(cell);
        if (!number) {
            throw InputError(
                cell_place(path, row.line, c + 1, header.cells[c]) + ": " + shown_cell(cell) +
                (beyond_double_range(cell) ? " is beyond the range of a double"
                                           : " is not a number (NaN and Inf are taken, and scored "
                                             "as nonfinite)"));
        }
        draws.values[first + position[c]] = *number;
    }
    draws.lines.push_back(row.line);
    ++draws.count;
}

}  // namespace

// The loop over i <= j inside j gives the order of packed_column: a and b yield mean_a, mean_b,
// cov_a_a, cov_a_b, cov_b_b.
std::vector<std::string> draw_column_names(const std::vector<std::string> &variables) {
    std::vector<std::string> names;
    for (const std::string &name : variables) names.push_back("mean_" + name);
    for (std::size_t j = 0; j < variables.size(); ++j)
        for (std::size_t i = 0; i <= j; ++i)
            names.push_back("cov_" + variables[i] + "_" + variables[j]);
    return names;
}

Draws read_draws(const std::string &path, const std::vector<std::string> &variables,
                 const NameSource &source) {
    Draws draws;
    draws.width = packed_width(variables.size());
    const ColumnMap map(path, variables, source);
    CsvRow header;
    std::vector<std::size_t> position;
    // Kept outside the try so that the out-of-memory message can tell how far reading got.
    std::size_t line = 0;
    std::size_t rows = 0;
    try {
        rows = read_csv_rows(path, [&](const CsvRow &row) {
            line = row.line;
            // An empty position means that the header has not been seen yet.
            if (position.empty()) {
                position = map.place(row, draws.order);
                // Copied because later rows quote the header's names in their errors.
                header = row;
            } else {
                add_draw(draws, path, header, position, row);
            }
            return true;
        });
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory reading " + path + " (at line " + std::to_string(line) +
                         ", " + std::to_string(draws.count) + " draws read)");
    }
    if (rows == 0) throw InputError(path + " is empty: expected a header row");
    if (draws.count == 0) throw InputError(path + " has a header but no draws");
    return draws;
}

}  // namespace pattlik_cli
