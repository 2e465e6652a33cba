#include "json_file.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <new>

#include "input_error.h"

namespace pattlik_cli {
namespace {

using nlohmann::json;

// The parser's message without its "[json.exception.KIND.N] " tag.
std::string untagged(const json::exception &error) {
    const std::string message = error.what();
    const std::size_t end = message.rfind("] ", message.find(' '));
    return end == std::string::npos ? message : message.substr(end + 2);
}

}  // namespace

// Read whole before parsing: a read error inside the parser would surface
// as a stream exception that does not name the file.
std::string read_file_text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[4096];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (file.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    return text;
}

json parse_json_text(const std::string &path, const std::string &text) {
    try {
        return json::parse(text);
    } catch (const json::parse_error &error) {
        throw InputError(path + " is not valid JSON: " + untagged(error));
    } catch (const json::exception &error) {
        throw InputError(path + ": " + untagged(error));
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory reading " + path);
    }
}

}  // namespace pattlik_cli
