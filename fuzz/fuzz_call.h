// One call of secdb or thrdb decoded from fuzz input bytes, and the checks
// made after it.  Every array is its own heap allocation of exactly the length
// the decoded counts declare, so that a read past it is caught by
// AddressSanitizer.
#ifndef PATTLIK_FUZZ_CALL_H
#define PATTLIK_FUZZ_CALL_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace pattlik_fuzz {

struct Buffer {
    std::unique_ptr<double[]> data;
    std::size_t size = 0;
};

struct FuzzCall {
    bool thrdb = false;
    Buffer nobs, nvar, npat, ndraw;
    Buffer draws, patrow, ydata, patnvar, patvar;
    Buffer mu0, kappa0, nu0, lambda0;
    Buffer out;  // M + 1 elements, all of them marked untouched
};

FuzzCall decode(const std::uint8_t *bytes, std::size_t size);

struct Checked {
    int rc = -1;
    std::string printed;  // standard output during the call
    std::string fault;    // empty when every check holds, otherwise what failed
};

// Calls the export with standard output captured, then checks the call.
Checked run_and_check(FuzzCall &call);

// Points file descriptor 1 at an in-memory file the checks read reports from.
void capture_reports();

}  // namespace pattlik_fuzz

#endif
