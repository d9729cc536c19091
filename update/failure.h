// Why an engine operation failed, carried beside its message: callers
// decide on the kind (retry, go on, what to advise), never on the text,
// and the text is what the player reads.
#pragma once
#include <cstdint>
#include <string>
#include <utility>

namespace qx::update {

enum class FailureKind : std::uint8_t {
  None,
  Stopped,       // the stop flag ended it
  Network,       // a download could not finish
  Disk,          // a file of the folder could not be read, written, moved or removed
  DiskFull,      // the disk has no room (not told apart from Disk yet)
  InUse,         // another program holds a file: worth another try once it lets go
  DamagedBlob,   // the server's blob is bad: costs only its own file
  BadRelease,    // the manifest, its signature, target or version is refused
  FolderBusy,    // another run holds the folder's lock
  NoRelease,     // the service offers nothing to stage
  Damaged,       // what the engine keeps on disk (journal, staging) is damaged
  Memory,        // not enough memory
  BadSignature,  // the manifest's signature does not check out under the trusted key
  BadKeyList,    // the site's key list is missing, damaged or not signed by the root key
  OldKeyList,    // the site's key list is older than one this installation has seen
  KeyRevoked,    // the release is signed by a key the key list revokes
  KeyUnlisted,   // the release is signed by a key the key list does not name
  KeyExpired,    // the release is signed by a key past its expiry
  NeedsNewerSetup,  // the release's format is newer than this program reads
};

const char* to_string(FailureKind kind);

struct Failure {
  FailureKind kind = FailureKind::None;
  std::string message;

  // Sets both; false, so that `return error.fail(...)` ends a failed step.
  bool fail(FailureKind why, std::string text) {
    kind = why;
    message = std::move(text);
    return false;
  }
};

}  // namespace qx::update
