// Counts arrive as doubles and are truncated toward zero into 32-bit integers.
#ifndef PATTLIK_EVAL_COUNTS_H
#define PATTLIK_EVAL_COUNTS_H

#include <string>

#include "call.h"
#include "refusal.h"

namespace pattlik {

// Truncates toward zero; false when the value is NaN or its truncation lies
// outside the 32-bit signed range.  The conversion instruction truncates by
// itself, so the caller's rounding mode neither matters nor changes.
bool read_count(double value, int &out);

// The refusal of a count that cannot be read.
Refusal bad_count(const std::string &what, double value);

// Reads q, p, g and M; a refusal when one of them is unreadable.
Refusal read_counts(const CallArgs &args, Counts &counts);

}  // namespace pattlik

#endif
