// The machine's installed memory, to size buffers that must not exhaust it.
#pragma once
#include <cstdint>

namespace qx {

// Bytes of physical memory, or 0 when the system does not say.
std::uint64_t physical_memory_bytes();

}  // namespace qx
