// libFuzzer entry: decode, call, check; a failed check ends the run so that
// libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "fuzz_call.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    pattlik_fuzz::FuzzCall call = pattlik_fuzz::decode(bytes, size);
    const pattlik_fuzz::Checked checked = pattlik_fuzz::run_and_check(call);
    if (checked.fault.empty()) return 0;
    std::fprintf(stderr, "check failed: %s; return %d; printed:\n%s\n", checked.fault.c_str(),
                 checked.rc, checked.printed.c_str());
    std::abort();
}
