#include "pattern_map.h"

#include <algorithm>
#include <sstream>
#include <utility>

namespace pattlik_cli {
namespace {

constexpr int cell_width = 36;
constexpr int cell_height = 24;
constexpr int font_size = 13;
constexpr int char_width = 8;  // generous average advance at font_size
constexpr int gap = 8;
constexpr const char *observed_colour = "#3b75af";
constexpr const char *missing_colour = "#d1495b";

std::string xml_escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += c;
        }
    }
    return out;
}

struct Layout {
    int left, top, columns, rows;
    int grid_right() const { return left + columns * cell_width; }
    int grid_bottom() const { return top + rows * cell_height; }
    int width() const { return std::max(grid_right() + gap + 6 * char_width, 22 * char_width); }
    int legend_top() const { return grid_bottom() + cell_height + gap; }
    int height() const { return legend_top() + cell_height + gap; }
};

Layout layout_for(const PatternSummary &summary) {
    std::size_t longest_name = 0, longest_count = 4;
    for (const std::string &name : summary.names) longest_name = std::max(longest_name, name.size());
    for (const PatternLine &line : summary.lines)
        longest_count = std::max(longest_count, std::to_string(line.rows).size());
    return Layout{static_cast<int>(longest_count) * char_width + 2 * gap,
                  static_cast<int>(longest_name) * char_width + 2 * gap,
                  static_cast<int>(summary.names.size()), static_cast<int>(summary.lines.size())};
}

void text(std::ostringstream &svg, int x, int y, const std::string &anchor, const std::string &content) {
    svg << "<text x=\"" << x << "\" y=\"" << y << "\" text-anchor=\"" << anchor << "\">"
        << xml_escaped(content) << "</text>\n";
}

void variable_names(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    for (int j = 0; j < at.columns; ++j) {
        const int x = at.left + j * cell_width + cell_width / 2 + font_size / 3;
        svg << "<text x=\"" << x << "\" y=\"" << at.top - gap << "\" transform=\"rotate(-90 " << x
            << ' ' << at.top - gap << ")\">" << xml_escaped(summary.names[j]) << "</text>\n";
    }
}

void pattern_rows(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    for (int k = 0; k < at.rows; ++k) {
        const PatternLine &line = summary.lines[k];
        const int y = at.top + k * cell_height;
        const int baseline = y + cell_height / 2 + font_size / 3;
        text(svg, at.left - gap, baseline, "end", std::to_string(line.rows));
        for (int j = 0; j < at.columns; ++j) {
            const bool seen = line.observed[j];
            svg << "<rect class=\"cell " << (seen ? "observed" : "missing") << "\" x=\""
                << at.left + j * cell_width << "\" y=\"" << y << "\" width=\"" << cell_width
                << "\" height=\"" << cell_height << "\" fill=\""
                << (seen ? observed_colour : missing_colour) << "\"/>\n";
        }
        text(svg, at.grid_right() + gap, baseline, "start", std::to_string(line.missing_variables));
    }
}

void grid_lines(std::ostringstream &svg, const Layout &at) {
    svg << "<g stroke=\"#ffffff\" stroke-width=\"1.5\">\n";
    for (int j = 1; j < at.columns; ++j)
        svg << "<line x1=\"" << at.left + j * cell_width << "\" y1=\"" << at.top << "\" x2=\""
            << at.left + j * cell_width << "\" y2=\"" << at.grid_bottom() << "\"/>\n";
    for (int k = 1; k < at.rows; ++k)
        svg << "<line x1=\"" << at.left << "\" y1=\"" << at.top + k * cell_height << "\" x2=\""
            << at.grid_right() << "\" y2=\"" << at.top + k * cell_height << "\"/>\n";
    svg << "</g>\n";
}

void column_totals(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    const int baseline = at.grid_bottom() + cell_height / 2 + font_size / 3 + gap / 2;
    for (int j = 0; j < at.columns; ++j)
        text(svg, at.left + j * cell_width + cell_width / 2, baseline, "middle",
             std::to_string(summary.missing_per_variable[j]));
    text(svg, at.grid_right() + gap, baseline, "start", std::to_string(summary.missing_total));
}

void legend(std::ostringstream &svg, const Layout &at) {
    const int size = font_size;
    const int y = at.legend_top() + (cell_height - size) / 2;
    int x = gap;
    for (const auto &[colour, name] : {std::pair{observed_colour, "observed"},
                                       std::pair{missing_colour, "missing"}}) {
        svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << size << "\" height=\""
            << size << "\" fill=\"" << colour << "\"/>\n";
        text(svg, x + size + gap / 2, y + size - 2, "start", name);
        x += size + gap + 9 * char_width;
    }
}

}  // namespace

std::string pattern_map_svg(const PatternSummary &summary) {
    const Layout at = layout_for(summary);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << at.width() << "\" height=\""
        << at.height() << "\" viewBox=\"0 0 " << at.width() << ' ' << at.height() << "\">\n"
        << "<title>Missing-data patterns</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<g font-family=\"sans-serif\" font-size=\"" << font_size << "\" fill=\"#222222\">\n";
    variable_names(svg, summary, at);
    pattern_rows(svg, summary, at);
    grid_lines(svg, at);
    column_totals(svg, summary, at);
    legend(svg, at);
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace pattlik_cli
