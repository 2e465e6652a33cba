#include "errors.h"

namespace pattlik::engine {
namespace {

thread_local std::string last_message;

}  // namespace

int fail(int code, const std::string &message) {
    try {
        last_message = message;
    } catch (...) {
        last_message.clear();
    }
    return code;
}

void clear_error() { last_message.clear(); }

const char *last_message_cstr() { return last_message.c_str(); }

}  // namespace pattlik::engine

extern "C" const char *pattlik_last_error(void) { return pattlik::engine::last_message_cstr(); }
