#include "csv_table.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <memory>

#include "input_error.h"

namespace pattlik_cli {
namespace {

struct Collector {
    std::vector<CsvRow> rows;
    CsvRow current;
    std::size_t line = 0;
};

void on_cell(void *text, std::size_t length, void *data) {
    auto *collector = static_cast<Collector *>(data);
    if (collector->current.cells.empty()) collector->current.line = collector->line;
    collector->current.cells.emplace_back(static_cast<const char *>(text), length);
}

void on_row_end(int, void *data) {
    auto *collector = static_cast<Collector *>(data);
    collector->rows.push_back(std::move(collector->current));
    collector->current = CsvRow{};
}

struct ParserCloser {
    void operator()(csv_parser *parser) const { csv_free(parser); }
};

}  // namespace

CsvTable read_csv(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError("cannot open " + path + ": " + std::strerror(errno));

    csv_parser parser_storage;
    if (csv_init(&parser_storage, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw InputError("cannot set up the CSV reader");
    std::unique_ptr<csv_parser, ParserCloser> parser(&parser_storage);

    // Fed line by line so that every row knows where it is in the file.
    Collector collector;
    std::string text;
    while (std::getline(file, text)) {
        ++collector.line;
        text += '\n';
        if (csv_parse(parser.get(), text.data(), text.size(), on_cell, on_row_end, &collector) !=
            text.size())
            throw InputError(path + ", line " + std::to_string(collector.line) + ": " +
                             csv_strerror(csv_error(parser.get())));
    }
    if (file.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    if (csv_fini(parser.get(), on_cell, on_row_end, &collector) != 0)
        throw InputError(path + ", line " + std::to_string(collector.line) +
                         ": a quoted cell is not closed");

    if (collector.rows.empty()) throw InputError(path + " is empty: expected a header row");
    CsvTable table;
    table.path = path;
    table.header = std::move(collector.rows.front());
    collector.rows.erase(collector.rows.begin());
    table.rows = std::move(collector.rows);
    return table;
}

}  // namespace pattlik_cli
