// The engine's error messages, kept per thread, and the guard that keeps
// every exception and floating-point trap inside the library.
#ifndef PATTLIK_ENGINE_ERRORS_H
#define PATTLIK_ENGINE_ERRORS_H

#include <new>
#include <string>

#include "../api/fp_hold.h"
#include "pattlik_engine.h"

namespace pattlik::engine {

// The shortest text that reads back as x, for messages.
std::string shortest(double x);

// Records the message of a failing call and returns its code.
int fail(int code, const std::string &message);
void clear_error();
const char *last_message_cstr();

// Runs body() with the caller's floating-point environment held, turning
// anything thrown into an error code.
template <class Body>
int guarded(Body body) noexcept {
    FpHold hold;
    int code = PATTLIK_E_INTERNAL;
    try {
        clear_error();
        code = body();
    } catch (const std::bad_alloc &) {
        code = fail(PATTLIK_E_NOMEM, "storage for the call could not be allocated");
    } catch (...) {
        code = fail(PATTLIK_E_INTERNAL, "the call failed inside the library");
    }
    return code;
}

}  // namespace pattlik::engine

#endif
