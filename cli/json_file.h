// JSON input files: read whole, then parsed, every failure naming the file.
#ifndef PATTLIK_CLI_JSON_FILE_H
#define PATTLIK_CLI_JSON_FILE_H

#include <nlohmann/json.hpp>
#include <string>

namespace pattlik_cli {

// The file's bytes.  Throws InputError when it cannot be opened or read.
std::string read_file_text(const std::string &path);

// Throws InputError naming path for text that is not JSON, and for storage
// that cannot be had while parsing it.
nlohmann::json parse_json_text(const std::string &path, const std::string &text);

}  // namespace pattlik_cli

#endif
