#include "csv_table.h"

#include <csv.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <memory>

#include "input_error.h"

namespace pattlik_cli {
namespace {

// Rows are passed on as they end; an exception from the handler is held
// until the parser has returned, so that it never unwinds through C code.
struct Collector {
    const std::function<void(const CsvRow &)> &on_row;
    CsvRow current;
    std::size_t line = 0;
    std::size_t rows = 0;
    std::exception_ptr failure;
};

void on_cell(void *text, std::size_t length, void *data) {
    auto *collector = static_cast<Collector *>(data);
    if (collector->current.cells.empty()) collector->current.line = collector->line;
    collector->current.cells.emplace_back(static_cast<const char *>(text), length);
}

void on_row_end(int, void *data) {
    auto *collector = static_cast<Collector *>(data);
    if (!collector->failure) {
        try {
            collector->on_row(collector->current);
        } catch (...) {
            collector->failure = std::current_exception();
        }
    }
    ++collector->rows;
    collector->current.cells.clear();
}

struct ParserCloser {
    void operator()(csv_parser *parser) const { csv_free(parser); }
};

}  // namespace

std::size_t read_csv_rows(const std::string &path,
                          const std::function<void(const CsvRow &)> &on_row) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError("cannot open " + path + ": " + std::strerror(errno));

    csv_parser parser_storage;
    if (csv_init(&parser_storage, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw InputError("cannot set up the CSV reader");
    std::unique_ptr<csv_parser, ParserCloser> parser(&parser_storage);

    // Fed line by line so that every row knows where it is in the file.
    Collector collector{on_row, {}, 0, 0, nullptr};
    std::string text;
    while (!collector.failure && std::getline(file, text)) {
        if (++collector.line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        text += '\n';
        if (csv_parse(parser.get(), text.data(), text.size(), on_cell, on_row_end, &collector) !=
            text.size())
            throw InputError(path + ", line " + std::to_string(collector.line) + ": " +
                             csv_strerror(csv_error(parser.get())));
    }
    if (collector.failure) std::rethrow_exception(collector.failure);
    if (file.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    if (csv_fini(parser.get(), on_cell, on_row_end, &collector) != 0)
        throw InputError(path + ", line " + std::to_string(collector.line) +
                         ": a quoted cell is not closed");
    if (collector.failure) std::rethrow_exception(collector.failure);
    return collector.rows;
}

}  // namespace pattlik_cli
