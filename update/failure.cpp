// The failure kinds' names, for logs and tests.
#include "update/failure.h"

#include "platform/stop_flag.h"

namespace qx::update {

// Each kind maps to a fixed string; Stopped reuses the stop flag's message, so a stop reads the
// same wherever it is logged.
const char* to_string(FailureKind kind) {
  switch (kind) {
    case FailureKind::None: return "none";
    case FailureKind::Stopped: return platform::kStoppedMessage;
    case FailureKind::Network: return "network";
    case FailureKind::Disk: return "disk";
    case FailureKind::DiskFull: return "disk full";
    case FailureKind::InUse: return "in use";
    case FailureKind::DamagedBlob: return "damaged blob";
    case FailureKind::BadRelease: return "bad release";
    case FailureKind::FolderBusy: return "folder busy";
    case FailureKind::NoRelease: return "no release";
    case FailureKind::Damaged: return "damaged";
    case FailureKind::Memory: return "memory";
    case FailureKind::BadSignature: return "bad signature";
    case FailureKind::BadKeyList: return "bad key list";
    case FailureKind::OldKeyList: return "old key list";
    case FailureKind::KeyRevoked: return "key revoked";
    case FailureKind::KeyUnlisted: return "key unlisted";
    case FailureKind::KeyExpired: return "key expired";
    case FailureKind::NeedsNewerSetup: return "needs newer setup";
  }
  // Every named kind returns inside the switch, so this is reached only for a value outside the
  // enumeration, such as one cast from a stray byte.
  return "unknown";
}

}  // namespace qx::update
