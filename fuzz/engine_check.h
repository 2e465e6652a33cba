// The engine's fuzz check: bytes become data (raw rows, the grouped layout
// or summaries), draws, options and a prior; every call must return a code
// it documents and keep its promises.
#ifndef PATTLIK_FUZZ_ENGINE_CHECK_H
#define PATTLIK_FUZZ_ENGINE_CHECK_H

#include <cstddef>
#include <cstdint>
#include <string>

namespace pattlik_fuzz {

// Empty when every promise held, else what broke.
std::string check_engine(const std::uint8_t *bytes, std::size_t size);

}  // namespace pattlik_fuzz

#endif
