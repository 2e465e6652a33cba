// The one error type of the program: bad input or a failed step, with a
// message ready for the user.
#ifndef PATTLIK_CLI_INPUT_ERROR_H
#define PATTLIK_CLI_INPUT_ERROR_H

#include <stdexcept>
#include <string>

namespace pattlik_cli {

class InputError : public std::runtime_error {
public:
    explicit InputError(const std::string &message) : std::runtime_error(message) {}
};

}  // namespace pattlik_cli

#endif
