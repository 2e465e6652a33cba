/*
 * Draws a summary of missing-data patterns as one SVG picture: a grid with a row per pattern and a
 * column per variable, counts on both sides, totals below and a legend. pattern_map_svg first has
 * layout_for measure the texts and fix the positions in a Layout, then passes that and one string
 * stream to the drawing functions in turn. Text widths are estimates from a table of character
 * advances, as no renderer is at hand. A text changed in a drawing function therefore has to be
 * changed where layout_for measures it too, or it may overlap its neighbours.
 */
#include "pattern_map.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace pattlik_cli {
namespace {

constexpr int font_size = 13;
constexpr int cell_width = 26;  // holds a rotated line of text
constexpr int cell_height = 22;
constexpr int gap = 10;
constexpr int pad = 14;
constexpr const char *observed_colour = "#3b75af";
constexpr const char *missing_colour = "#d1495b";
// The first family is the one ascii_advance was taken from; with another in its place the computed
// widths would no longer fit.
constexpr const char *font_family = "DejaVu Sans, Verdana, sans-serif";

// Advances of the printable ASCII characters, space to tilde, in
// thousandths of an em, as DejaVu Sans draws them.
constexpr short ascii_advance[95] = {
    318,  401, 460, 838, 636, 950, 780, 275, 390, 390, 500, 838, 318, 361, 318, 337,  // space - /
    636,  636, 636, 636, 636, 636, 636, 636, 636, 636, 337, 337, 838, 838, 838, 531,  // 0 - ?
    1000, 684, 686, 698, 770, 632, 575, 775, 752, 295, 295, 656, 557, 863, 748, 787,  // @ - O
    603,  787, 695, 635, 611, 732, 684, 989, 685, 611, 685, 390, 337, 390, 838, 500,  // P - _
    500,  613, 635, 550, 635, 615, 352, 635, 634, 278, 278, 579, 278, 974, 634, 612,  // ` - o
    635,  635, 411, 521, 392, 634, 592, 818, 592, 592, 525, 636, 337, 636, 838};      // p - ~

// Works in one pass over the input, so the ampersand of an entity just written is not escaped
// again. Bytes of multi-byte UTF-8 characters pass unchanged.
std::string xml_escaped(const std::string &text) {
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&apos;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// 1234567 as "1,234,567": long counts read at a glance.
std::string grouped(std::size_t number) {
    const std::string digits = std::to_string(number);
    std::string out;
    for (std::size_t i = 0; i < digits.size(); ++i) {
        // A comma goes before a digit when the digits still to come, this one included, are a
        // multiple of three: in 1234567 at i = 1 (6 left) and i = 4 (3 left). i > 0 keeps 123456
        // from starting with a comma.
        if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
        out += digits[i];
    }
    return out;
}

// The fields are set once by layout_for; the methods derive the other edges from them, so that
// each distance is written in one place. With 3 columns and 4 rows the grid is 78 wide and 88
// high.
struct Layout {
    int label_right, rows_right;  // right edges of the pattern and rows columns
    int left, top;                // the grid's top left corner
    int columns, rows;
    int right_width;    // the missing-cells column
    int bottom_height;  // rotated totals under the grid
    int picture_width;
    int grid_right() const { return left + columns * cell_width; }
    int grid_bottom() const { return top + rows * cell_height; }
    int right_edge() const { return grid_right() + gap + right_width; }
    int legend_top() const { return grid_bottom() + bottom_height + gap; }
    int height() const { return legend_top() + font_size + pad; }
};

int widest(const std::vector<std::string> &texts) {
    int most = 0;
    for (const std::string &text : texts) most = std::max(most, text_width(text));
    return most;
}

std::string title_of(const PatternSummary &summary) {
    std::size_t rows = 0;
    for (const PatternLine &line : summary.lines) rows += line.rows;
    std::size_t patterns = summary.lines.size();
    // The line labelled "-" holds the rows with nothing observed. Its rows count in the total
    // above, but it is not counted as a pattern. Only the last line is looked at, so the summary
    // has to put it there.
    if (!summary.lines.empty() && summary.lines.back().label == "-") --patterns;
    return "Missing-data patterns: " + grouped(rows) + (rows == 1 ? " row, " : " rows, ") +
           grouped(summary.names.size()) +
           (summary.names.size() == 1 ? " variable, " : " variables, ") + grouped(patterns) +
           (patterns == 1 ? " pattern" : " patterns");
}

const char *unobserved_note = "-: rows with nothing observed, not scored";

std::vector<std::string> legend_texts(const PatternSummary &summary) {
    // The order matters: legend draws a colour swatch for the first two entries only, the observed
    // one first.
    std::vector<std::string> texts = {"observed", "missing"};
    if (!summary.lines.empty() && summary.lines.back().label == "-")
        texts.push_back(unobserved_note);
    return texts;
}

int legend_width(const std::vector<std::string> &texts) {
    int width = 0;
    // A swatch is reserved for the note as well, though legend draws none there, so the sum errs
    // on the wide side.
    for (const std::string &text : texts) width += font_size + gap / 2 + text_width(text) + 2 * gap;
    return width;
}

Layout layout_for(const PatternSummary &summary) {
    std::vector<std::string> labels = {"pattern"}, counts = {"rows"}, right = {"missing cells"},
                             bottom;
    for (const PatternLine &line : summary.lines) {
        labels.push_back(line.label);
        counts.push_back(grouped(line.rows));
        right.push_back(grouped(line.missing_cells()));
    }
    right.push_back(grouped(summary.missing_total));
    for (std::size_t total : summary.missing_per_variable) bottom.push_back(grouped(total));

    Layout at{};
    at.columns = static_cast<int>(summary.names.size());
    at.rows = static_cast<int>(summary.lines.size());
    // The bottom row's label sits under both left columns: they widen for it.
    const int label_width = widest(labels), count_width = widest(counts);
    // column_totals writes "missing cells" right-aligned at rows_right, so the block must be at
    // least as wide as that text. Any width gained this way falls to the left of the pattern
    // labels.
    const int left_block = std::max(label_width + gap + count_width, text_width("missing cells"));
    at.rows_right = pad + left_block;
    at.label_right = at.rows_right - count_width - gap;
    at.left = at.rows_right + gap;
    // From the top: margin, title line, gap, the upright names, gap. An upright name is as high as
    // its text is wide, so with a widest name of 60 the grid starts at 14 + 13 + 10 + 60 + 10 =
    // 107.
    at.top = pad + font_size + gap + std::max(widest(summary.names), font_size) + gap;
    at.right_width = widest(right);
    // The totals stand upright too; the minimum of font_size leaves room for the horizontal line
    // of text beside them.
    at.bottom_height = gap + std::max(widest(bottom), font_size);
    at.picture_width = std::max({at.right_edge() + pad, 2 * pad + text_width(title_of(summary)),
                                 2 * pad + legend_width(legend_texts(summary))});
    return at;
}

void text(std::ostringstream &svg, const char *kind, int x, int y, const char *anchor,
          const std::string &content) {
    // y is the baseline, and anchor says whether x is the left ("start") or right ("end") edge of
    // the text. Only content is escaped; kind and anchor are written as they are.
    svg << "<text class=\"" << kind << "\" x=\"" << x << "\" y=\"" << y << "\" text-anchor=\""
        << anchor << "\">" << xml_escaped(content) << "</text>\n";
}

// Text turned to read upwards, its baseline through (x, y).
void upright_text(std::ostringstream &svg, const char *kind, int x, int y, const char *anchor,
                  const std::string &content) {
    // The rotation is about (x, y) itself, so that point stays put: with "start" the text rises
    // from it, with "end" the text lies below it and finishes there.
    svg << "<text class=\"" << kind << "\" x=\"" << x << "\" y=\"" << y << "\" text-anchor=\""
        << anchor << "\" transform=\"rotate(-90 " << x << ' ' << y << ")\">" << xml_escaped(content)
        << "</text>\n";
}

// A rotated line of text is centred on its column: its baseline lies a
// third of the font size right of the middle.
int rotated_baseline(const Layout &at, int j) {
    return at.left + j * cell_width + cell_width / 2 + font_size / 3;
}

void headings(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    text(svg, "title", pad, pad + font_size, "start", title_of(summary));
    const int y = at.top - gap / 2 - 1;
    text(svg, "heading", at.label_right, y, "end", "pattern");
    text(svg, "heading", at.rows_right, y, "end", "rows");
    text(svg, "heading", at.right_edge(), y, "end", "missing cells");
    for (int j = 0; j < at.columns; ++j)
        upright_text(svg, "name", rotated_baseline(at, j), at.top - gap / 2, "start",
                     summary.names[j]);
}

void pattern_rows(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    for (int k = 0; k < at.rows; ++k) {
        const PatternLine &line = summary.lines[k];
        const int y = at.top + k * cell_height;
        // 15 below the top of the cell: half its height, 11, plus 39 / 8 = 4 in whole numbers,
        // which brings the middle of the digits near the middle of the cell.
        const int baseline = y + cell_height / 2 + font_size * 3 / 8;
        text(svg, "label", at.label_right, baseline, "end", line.label);
        text(svg, "rows", at.rows_right, baseline, "end", grouped(line.rows));
        for (int j = 0; j < at.columns; ++j) {
            // columns comes from summary.names, so observed needs an entry for each name.
            const bool seen = line.observed[j];
            svg << "<rect class=\"cell " << (seen ? "observed" : "missing") << "\" x=\""
                << at.left + j * cell_width << "\" y=\"" << y << "\" width=\"" << cell_width
                << "\" height=\"" << cell_height << "\" fill=\""
                << (seen ? observed_colour : missing_colour) << "\"/>\n";
        }
        text(svg, "missing-pattern", at.right_edge(), baseline, "end",
             grouped(line.missing_cells()));
    }
}

void grid_lines(std::ostringstream &svg, const Layout &at) {
    svg << "<g stroke=\"#ffffff\" stroke-width=\"1.5\">\n";
    // Starting at 1 draws inner borders only: 3 columns get 2 lines. The lines are white and have
    // to be written after the cells, since SVG paints later elements over earlier ones.
    for (int j = 1; j < at.columns; ++j)
        svg << "<line x1=\"" << at.left + j * cell_width << "\" y1=\"" << at.top << "\" x2=\""
            << at.left + j * cell_width << "\" y2=\"" << at.grid_bottom() << "\"/>\n";
    for (int k = 1; k < at.rows; ++k)
        svg << "<line x1=\"" << at.left << "\" y1=\"" << at.top + k * cell_height << "\" x2=\""
            << at.grid_right() << "\" y2=\"" << at.top + k * cell_height << "\"/>\n";
    svg << "</g>\n";
}

void column_totals(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    const int top = at.grid_bottom() + gap;
    // Anchored at their ends, the totals hang down from just under the grid whatever their length.
    for (int j = 0; j < at.columns; ++j)
        upright_text(svg, "missing-variable", rotated_baseline(at, j), top, "end",
                     grouped(summary.missing_per_variable[j]));
    const int baseline = top + font_size * 3 / 4;
    text(svg, "heading", at.rows_right, baseline, "end", "missing cells");
    text(svg, "missing-total", at.right_edge(), baseline, "end", grouped(summary.missing_total));
}

void legend(std::ostringstream &svg, const PatternSummary &summary, const Layout &at) {
    const std::vector<std::string> texts = legend_texts(summary);
    const int y = at.legend_top();
    int x = pad;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i < 2)
            svg << "<rect x=\"" << x << "\" y=\"" << y << "\" width=\"" << font_size
                << "\" height=\"" << font_size << "\" fill=\""
                << (i == 0 ? observed_colour : missing_colour) << "\"/>\n";
        // The note has no swatch, so its text starts at x itself.
        const int start = i < 2 ? x + font_size + gap / 2 : x;
        text(svg, "legend", start, y + font_size - 2, "start", texts[i]);
        // Moves on by the estimated width: "observed" starts at 14 + 13 + 5 = 32 and is 63 wide,
        // so the next swatch is at 32 + 63 + 20 = 115.
        x = start + text_width(texts[i]) + 2 * gap;
    }
}

}  // namespace

int text_width(const std::string &text) {
    // Summed in thousandths of an em and rounded up once at the end: "rows" is 411 + 612 + 818 +
    // 521 = 2362, times 13 * 1.04 / 1000 gives 31.9, so 32.
    long thousandths = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The bounds match the 95 entries of the table, so the index stays within 0 to 94.
        if (c >= 0x20 && c < 0x7F)
            thousandths += ascii_advance[c - 0x20];
        else if ((c & 0xC0) != 0x80)  // the first byte of any other character: a full em
            thousandths += 1000;
    }
    // A few per cent to spare for hinting and rounding in the renderer.
    return static_cast<int>(
        std::ceil(static_cast<double>(thousandths) * font_size * 1.04 / 1000.0));
}

std::string pattern_map_svg(const PatternSummary &summary) {
    // Needed before anything is written, because the opening svg tag already states the width and
    // height.
    const Layout at = layout_for(summary);
    std::ostringstream svg;
    svg << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        << "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" << at.picture_width
        << "\" height=\"" << at.height() << "\" viewBox=\"0 0 " << at.picture_width << ' '
        << at.height() << "\">\n"
        << "<title>Missing-data patterns</title>\n"
        << "<rect width=\"100%\" height=\"100%\" fill=\"#ffffff\"/>\n"
        << "<g font-family=\"" << font_family << "\" font-size=\"" << font_size
        << "\" fill=\"#222222\">\n";
    headings(svg, summary, at);
    pattern_rows(svg, summary, at);
    grid_lines(svg, at);
    column_totals(svg, summary, at);
    legend(svg, summary, at);
    svg << "</g>\n</svg>\n";
    return svg.str();
}

}  // namespace pattlik_cli
