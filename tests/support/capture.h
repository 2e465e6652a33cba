// Captures what a piece of code writes to standard output (file descriptor 1).
#ifndef PATTLIK_TESTS_CAPTURE_H
#define PATTLIK_TESTS_CAPTURE_H

#include <functional>
#include <string>

namespace pattlik_test {

std::string capture_stdout(const std::function<void()> &body);

}  // namespace pattlik_test

#endif
