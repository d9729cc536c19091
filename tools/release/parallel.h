// How many workers a --jobs value asks for; they run through
// platform/parallel.h, the runner the engine's staging shares.
#pragma once

namespace qx::release {

// Worker count for a --jobs value: 0 means every core.
unsigned job_count(unsigned requested);

}  // namespace qx::release
