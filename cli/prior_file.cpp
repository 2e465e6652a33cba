#include "prior_file.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <fstream>
#include <nlohmann/json.hpp>

#include "input_error.h"

namespace pattlik_cli {
namespace {

using nlohmann::json;

double finite_member(const json &value, const std::string &where) {
    if (!value.is_number() || !std::isfinite(value.get<double>()))
        throw InputError(where + " must be a finite number");
    return value.get<double>();
}

std::vector<double> number_list(const json &value, std::size_t length, const std::string &where) {
    if (!value.is_array() || value.size() != length)
        throw InputError(where + " must be a list of " + std::to_string(length) + " numbers");
    std::vector<double> numbers;
    for (std::size_t i = 0; i < length; ++i)
        numbers.push_back(finite_member(value[i], where + "[" + std::to_string(i) + "]"));
    return numbers;
}

// Read whole before parsing: a read error inside the parser would surface
// as a stream exception that does not name the file.
std::string file_text(const std::string &path) {
    std::ifstream file(path, std::ios::binary);
    if (!file) throw InputError("cannot open " + path + ": " + std::strerror(errno));
    std::string text;
    char buffer[4096];
    while (file.read(buffer, sizeof buffer) || file.gcount() > 0)
        text.append(buffer, static_cast<std::size_t>(file.gcount()));
    if (file.bad()) throw InputError("cannot read " + path + ": " + std::strerror(errno));
    return text;
}

// The parser's message without its "[json.exception.KIND.N] " tag.
std::string untagged(const json::exception &error) {
    const std::string message = error.what();
    const std::size_t end = message.rfind("] ", message.find(' '));
    return end == std::string::npos ? message : message.substr(end + 2);
}

json parse_file(const std::string &path) {
    const std::string text = file_text(path);
    try {
        return json::parse(text);
    } catch (const json::parse_error &error) {
        throw InputError(path + " is not valid JSON: " + untagged(error));
    } catch (const json::exception &error) {
        throw InputError(path + ": " + untagged(error));
    }
}

}  // namespace

Prior read_prior(const std::string &path, std::size_t variables) {
    const json root = parse_file(path);
    const std::string p = std::to_string(variables);
    if (!root.is_object())
        throw InputError(path + ": expected an object with mu0, kappa0, nu0 and lambda0");
    for (const auto &member : root.items())
        if (member.key() != "mu0" && member.key() != "kappa0" && member.key() != "nu0" &&
            member.key() != "lambda0")
            throw InputError(path + ": unknown member \"" + member.key() +
                             "\" (expected mu0, kappa0, nu0 and lambda0)");
    for (const char *name : {"mu0", "kappa0", "nu0", "lambda0"})
        if (!root.contains(name)) throw InputError(path + ": " + name + " is missing");

    Prior prior;
    prior.mu0 = number_list(root["mu0"], variables, path + ": mu0");
    prior.kappa0 = finite_member(root["kappa0"], path + ": kappa0");
    prior.nu0 = finite_member(root["nu0"], path + ": nu0");
    const json &rows = root["lambda0"];
    if (!rows.is_array() || rows.size() != variables)
        throw InputError(path + ": lambda0 must be a list of " + p + " rows of " + p + " numbers");
    prior.lambda0.assign(variables * variables, 0.0);
    for (std::size_t i = 0; i < variables; ++i) {
        const auto row =
            number_list(rows[i], variables, path + ": lambda0[" + std::to_string(i) + "]");
        for (std::size_t j = 0; j < variables; ++j) prior.lambda0[i + j * variables] = row[j];
    }
    return prior;
}

}  // namespace pattlik_cli
