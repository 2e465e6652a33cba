/*
 * Holds each thread's latest error text; pattlik_last_error returns a pointer into that string,
 * good until the thread next sets or clears the message.
 */
#include "errors.h"

#include <charconv>

namespace pattlik::engine {
namespace {

thread_local std::string last_message;

}  // namespace

int fail(int code, const std::string &message) {
    // guarded calls fail from its catch handlers, where a throw would end the program, so a failed
    // copy leaves an empty message.
    try {
        last_message = message;
    } catch (...) {
        last_message.clear();
    }
    return code;
}

void clear_error() { last_message.clear(); }

std::string shortest(double x) {
    char buf[40];
    const auto end = std::to_chars(buf, buf + sizeof buf, x).ptr;
    return std::string(buf, end);
}

const char *last_message_cstr() { return last_message.c_str(); }

}  // namespace pattlik::engine

extern "C" const char *pattlik_last_error(void) { return pattlik::engine::last_message_cstr(); }
