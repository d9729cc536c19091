// The program's one stop flag: raised when the player cancels or closes,
// looked at by every network wait and by the engine's long local loops
// (copying and hashing gigabytes), so that a stop is felt within moments.
#pragma once

namespace qx::platform {

// What an operation the flag ended says, wherever it ended.
inline constexpr char kStoppedMessage[] = "stopped";

// Raises the flag; returns its previous value.
bool raise_stop();
void lower_stop();
bool stop_raised();

}  // namespace qx::platform
