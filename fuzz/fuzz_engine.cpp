// libFuzzer entry for the engine: a failed check ends the run so that
// libFuzzer keeps the input.
#include <cstdio>
#include <cstdlib>

#include "engine_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *bytes, std::size_t size) {
    const std::string fault = pattlik_fuzz::check_engine(bytes, size);
    if (fault.empty()) return 0;
    std::fprintf(stderr, "engine check failed: %s\n", fault.c_str());
    std::abort();
}
