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
    const std::string &path;
    const std::function<bool(const CsvRow &)> &on_row;
    CsvRow current;
    std::size_t line = 0;
    std::size_t rows = 0;
    bool stopped = false;
    std::string hint;  // from the first row
    std::exception_ptr failure;
};

void on_cell(void *text, std::size_t length, void *data) {
    auto *collector = static_cast<Collector *>(data);
    if (collector->current.cells.empty()) collector->current.line = collector->line;
    collector->current.cells.emplace_back(static_cast<const char *>(text), length);
}

void on_row_end(int, void *data) {
    auto *collector = static_cast<Collector *>(data);
    if (!collector->failure && !collector->stopped) {
        try {
            if (collector->rows == 0 && collector->current.cells.size() == 1)
                collector->hint = separator_hint(collector->path, collector->current.cells[0]);
            ++collector->rows;
            collector->stopped = !collector->on_row(collector->current);
        } catch (...) {
            collector->failure = std::current_exception();
        }
    }
    collector->current.cells.clear();
}

struct ParserCloser {
    void operator()(csv_parser *parser) const { csv_free(parser); }
};

// Whether a line leaves a quoted cell open, given whether one was open
// before it.  Quotes only open and close cells or come doubled inside
// them, which toggles twice; any other quote the parser refuses itself.
bool quote_open_after(const std::string &line, bool open) {
    for (char c : line)
        if (c == '"') open = !open;
    return open;
}

void read_rows(const std::string &path, std::ifstream &file, Collector &collector) {
    csv_parser parser_storage;
    if (csv_init(&parser_storage, CSV_STRICT | CSV_STRICT_FINI) != 0)
        throw InputError("cannot set up the CSV reader");
    std::unique_ptr<csv_parser, ParserCloser> parser(&parser_storage);

    // Fed line by line so that every row knows where it is in the file.
    std::string text;
    bool quoted = false;
    std::size_t quote_line = 0;  // where the open quoted cell began
    while (!collector.failure && !collector.stopped && std::getline(file, text)) {
        if (++collector.line == 1 && text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
        const bool was_quoted = quoted;
        quoted = quote_open_after(text, quoted);
        if (quoted && !was_quoted) quote_line = collector.line;
        text += '\n';
        if (csv_parse(parser.get(), text.data(), text.size(), on_cell, on_row_end, &collector) !=
            text.size())
            throw InputError(path + ", line " + std::to_string(collector.line) + ": " +
                             csv_strerror(csv_error(parser.get())));
    }
    if (collector.failure) std::rethrow_exception(collector.failure);
    if (collector.stopped) return;
    if (file.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    if (csv_fini(parser.get(), on_cell, on_row_end, &collector) != 0)
        throw InputError(path + ", line " + std::to_string(quote_line) +
                         ": a quoted cell opens here and is not closed by the end of the file");
    if (collector.failure) std::rethrow_exception(collector.failure);
}

}  // namespace

std::string separator_hint(const std::string &path, const std::string &text) {
    if (text.find(',') != std::string::npos) return "";
    if (text.find(';') != std::string::npos)
        return " (" + path +
               " looks separated by semicolons; pattlik reads comma-separated values)";
    if (text.find('\t') != std::string::npos)
        return " (" + path + " looks separated by tabs; pattlik reads comma-separated values)";
    return "";
}

std::size_t read_csv_rows(const std::string &path,
                          const std::function<bool(const CsvRow &)> &on_row) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    Collector collector{path, on_row, {}, 0, 0, false, "", nullptr};
    try {
        read_rows(path, file, collector);
    } catch (const InputError &error) {
        if (collector.hint.empty() || std::strstr(error.what(), collector.hint.c_str())) throw;
        throw InputError(error.what() + collector.hint);
    }
    return collector.rows;
}

}  // namespace pattlik_cli
