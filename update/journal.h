// The apply journal, `update/journal.toml`: written durably before apply
// changes the first file, it lists every step of the apply in order, and its
// phase says whether the new release is committed. Each step's set-aside
// copy lives in `update/rollback/<step number>`.
//
//   phase = "placing" | "committed"
//   [[steps]]  kind = "remove" | "folder" | "place" | "tree", path = "...", aside = N
//
// "remove": a file the release dropped is set aside; "folder": a folder where
// the release puts a file is set aside (it held only dropped files);
// "place": the installed copy (if any, aside >= 0) is set aside and the
// staged copy moved into place; "tree": a folder the installation lacks is
// moved into place from the staging, whole or file by file (aside is -1).
//
// recover() runs at every entry of the engine, under the folder lock, before
// anything else: a committed apply is finished (record pair renamed into
// place, rollback and staging removed, index entries of placed files
// dropped); one that was still placing is rolled back from what is on disk,
// step by step from the last, so a second crash during recovery is
// recovered too. Rolling back moves placed files back into the staging
// (nothing is deleted) and restores every set-aside file and folder.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/failure.h"

namespace qx::update {

struct JournalStep {
  enum class Kind : std::uint8_t { Remove, Folder, Place, Tree };
  Kind kind = Kind::Place;
  std::string path;          // manifest path, '/' separators
  std::int64_t aside = -1;   // rollback/<aside>; -1 when nothing is set aside
};

struct Journal {
  bool committed = false;
  std::vector<JournalStep> steps;
};

std::string journal_text(const Journal& journal);
// False when the text is not a journal this program wrote.
bool parse_journal(const std::string& text, Journal& journal);

bool write_journal(const std::filesystem::path& install, const Journal& journal);

// Undoes the steps from the last to the first, from what is on disk; then
// drops the ".new" record, the rollback folder, `ready` and the journal.
// False (journal kept, for the next start) when something could not be put
// back; error names it.
bool roll_back(const std::filesystem::path& install, const Journal& journal, std::string& error);

// Completes a committed apply; false when the record could not be renamed
// into place (journal kept).
bool finish(const std::filesystem::path& install, const Journal& journal, std::string& error);

// Finishes or rolls back an apply that a crash interrupted; true when
// there was none or it is now resolved. Takes the folder lock itself.
bool recover(const std::filesystem::path& install, Failure& error);

}  // namespace qx::update
