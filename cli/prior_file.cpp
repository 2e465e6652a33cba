/*
 * Reads a prior from JSON and hands it to the engine in a chosen variable order. read_prior checks
 * the shape and the numbers, stores lambda0 column by column and lets make_prior judge the values.
 * engine_prior later permutes such a Prior and builds the engine's object from the result. Both
 * index lambda0 as row + column * p, so the layout must change in both or in neither.
 */
#include "prior_file.h"

#include <cmath>
#include <new>
#include <nlohmann/json.hpp>
#include <vector>

#include "input_error.h"
#include "json_file.h"

namespace pattlik_cli {
namespace {

using nlohmann::json;

double finite_member(const json &value, const std::string &where) {
    // The type is tested first because get<double>() on a string would throw the JSON library's
    // own exception instead of an InputError.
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

}  // namespace

Prior read_prior(const std::string &path, std::size_t variables) {
    std::string text;
    try {
        text = read_file_text(path);
    } catch (const std::bad_alloc &) {
        throw InputError("out of memory reading " + path);
    }
    const json root = parse_json_text(path, text);
    const std::string p = std::to_string(variables);
    if (!root.is_object())
        throw InputError(path + ": expected an object with mu0, kappa0, nu0 and lambda0");
    for (const auto &member : root.items())
        if (member.key() != "mu0" && member.key() != "kappa0" && member.key() != "nu0" &&
            member.key() != "lambda0")
            throw InputError(path + ": unknown member \"" + member.key() +
                             "\" (expected mu0, kappa0, nu0 and lambda0)");
    // Has to come before the lookups below: operator[] on a const json object requires the key to
    // exist.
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
        // The file lists rows, the engine takes columns. With two variables, row 0 fills elements
        // 0 and 2, and row 1 fills elements 1 and 3.
        for (std::size_t j = 0; j < variables; ++j) prior.lambda0[i + j * variables] = row[j];
    }
    // Checked in the file's order, so that the engine's message speaks of
    // the file's rows and columns.
    make_prior(path, static_cast<int>(variables), prior.mu0, prior.kappa0, prior.nu0,
               prior.lambda0);
    return prior;
}

EnginePrior engine_prior(const std::string &path, const Prior &prior,
                         const std::vector<std::size_t> &order) {
    // p is also the stride into prior.lambda0, so order must have as many entries as the prior has
    // variables. With order {2, 0, 1}, the new element (0, 1) at index 3 comes from the old
    // element (2, 0) at index 2.
    const std::size_t p = order.size();
    std::vector<double> mu0(p), lambda0(p * p);
    for (std::size_t a = 0; a < p; ++a) {
        mu0[a] = prior.mu0[order[a]];
        for (std::size_t b = 0; b < p; ++b)
            lambda0[a + b * p] = prior.lambda0[order[a] + order[b] * p];
    }
    return make_prior(path, static_cast<int>(p), mu0, prior.kappa0, prior.nu0, lambda0);
}

}  // namespace pattlik_cli
