// What the wizard says when an operation stops, by the engine's failure
// kind: a headline that names the real cause and advice on what to do, in
// each language. The engine's own English message stays the small detail
// line under them.
#pragma once
#include "setup/texts.h"
#include "update/failure.h"

namespace qx::setup {

struct FailureText {
  const wchar_t* headline;
  const wchar_t* advice;
};

// Every kind has both texts in every language.
FailureText failure_text(update::FailureKind kind, Language language);

// Kinds another install folder can get around: the failed page then offers one.
bool failure_suggests_other_folder(update::FailureKind kind);

// Every kind, for tables and screenshots.
constexpr update::FailureKind kAllFailureKinds[] = {
    update::FailureKind::None,        update::FailureKind::Stopped,      update::FailureKind::Network,
    update::FailureKind::Disk,        update::FailureKind::DiskFull,     update::FailureKind::InUse,
    update::FailureKind::DamagedBlob, update::FailureKind::BadRelease,   update::FailureKind::FolderBusy,
    update::FailureKind::NoRelease,   update::FailureKind::Damaged,      update::FailureKind::Memory,
    update::FailureKind::BadSignature, update::FailureKind::BadKeyList,   update::FailureKind::OldKeyList,
    update::FailureKind::KeyRevoked,   update::FailureKind::KeyUnlisted,  update::FailureKind::KeyExpired,
    update::FailureKind::NeedsNewerSetup,
};

}  // namespace qx::setup
