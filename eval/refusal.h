// Why a call or a handle is refused before any draw is scored.  The exports
// print it as a TERMINAL report under their own name and code; the engine
// keeps the message for its caller.
#ifndef PATTLIK_EVAL_REFUSAL_H
#define PATTLIK_EVAL_REFUSAL_H

#include <string>

namespace pattlik {

// The codes of the exports' own TERMINAL reports.
enum class RefusalCode {
    none = 0,
    bad_count = 1,
    too_many_variables = 2,
    variable_out_of_range = 3,
    variables_not_ascending = 4,
    rows_outside = 5,
    arrays_too_large = 6,
    no_storage = 7,
    internal_failure = 8,
    output_overlaps_input = 9,
};

struct Refusal {
    RefusalCode code = RefusalCode::none;
    std::string message;
    explicit operator bool() const { return code != RefusalCode::none; }
};

}  // namespace pattlik

#endif
