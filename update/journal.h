// The apply journal, `update/journal.toml`: written durably before apply
// changes the first file, it lists every step of the apply in order, and its
// phase says whether the new release is committed. Each step's set-aside
// copy lives in `update/rollback/<id>/<aside>`: the id is new for every
// apply, so an entry an earlier clean-up could not delete is never taken
// for this apply's copy.
//
//   phase = "copying" | "placing" | "committed", id = "...", count = <number of steps>
//   [[steps]]  kind = "remove" | "folder" | "place" | "tree", path = "...", aside = N
//              files = ["...", ...]   (tree: the release's files below path)
//   [[steps]]  kind = "far-remove" | "far-folder" | "far-place", path, aside,
//              area = "..."  (the folder whose volume area holds the step's copies)
//
// "remove": a file the release dropped is set aside; "folder": a folder where
// the release puts a file is set aside (it held only dropped files);
// "place": the installed copy (if any, aside >= 0) is set aside and the
// staged copy moved into place; "tree": a folder the installation lacks is
// moved into place from the staging, whole or file by file (aside is -1).
// Journals of earlier builds have no id (copies at `rollback/<aside>`), no
// count and no tree files.
//
// "far-" steps are the same three for a path on another volume than the
// update folder: their staged copy and set-aside copy live in the volume
// area of `area` (layout.h). A journal with far steps is first written
// "copying": the staged files are copied into the areas and made durable,
// and no step is in effect, so recovering drops the copies and nothing
// else; then "placing". A rollback that has put everything back writes
// "copying" again before it drops the copies: while the journal says
// "placing", a missing copy means a placed file. Earlier builds read
// neither the far kinds nor "copying", so they take such a journal for
// damaged instead of misreading it.
//
// recover() runs at every entry of the engine, under the folder lock, before
// anything else: a committed apply is finished (record pair renamed into
// place, rollback and staging removed, index entries of placed files
// dropped); one that was still placing is rolled back from what is on disk,
// step by step from the last, so a second crash during recovery is
// recovered too. Rolling back moves placed files back into the staging
// (nothing is deleted) and restores every set-aside file and folder. Only
// what the release placed goes back: a file the game or the player wrote
// meanwhile stays where it is, also inside a folder the release brought.
// Where such a file now stands on a set-aside path, it wins and the
// set-aside copy goes to `update/kept/<id>/<path>`, so a rollback always
// ends.
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "update/failure.h"
#include "update/layout.h"

namespace qx::update {

struct JournalStep {
  enum class Kind : std::uint8_t { Remove, Folder, Place, Tree };
  Kind kind = Kind::Place;
  std::string path;          // manifest path, '/' separators
  std::int64_t aside = -1;   // rollback/<id>/<aside>; -1 when nothing is set aside
  std::vector<std::string> files;  // tree: the manifest paths the release places below `path`
  bool far_step = false;     // on another volume: copies in the volume area of `area`
  std::string area;          // far: manifest path of the area's folder ("" = the install folder)
};

struct Journal {
  bool committed = false;
  bool copying = false;  // the far steps' copies are made or dropped: no step is in effect
  std::string id;  // names this apply's rollback entries; "" in an earlier build's journal
  std::vector<JournalStep> steps;
};

// Where a step's set-aside copy goes.
std::filesystem::path aside_path(const std::filesystem::path& install, const Journal& journal,
                                 const JournalStep& step);

// The native places of a step: the path in the installation, its staged
// copy, its set-aside copy (for aside >= 0) and where a rollback keeps that
// copy when the path was filled again. False when a path has no native form.
struct StepPlaces {
  std::filesystem::path installed, staged, aside, keep;
};
bool step_places(const std::filesystem::path& install, const Journal& journal, const JournalStep& step,
                 StepPlaces& places);

// The volume areas the journal's far steps use, each once.
std::vector<VolumeArea> journal_areas(const std::filesystem::path& install, const Journal& journal);

// Before an apply writes its journal: clears what earlier applies left in
// the rollback area and in the volume areas it uses (best effort; never
// their kept copies), gives the journal an id no entry there has, and
// creates that id's folder in the update folder (the volume areas' are
// made once the journal names them).
bool start_rollback_area(const std::filesystem::path& install, Journal& journal, Failure& error);

// Makes the renames of the journal's steps durable (natively, an fsync of
// every folder they touched; Windows keeps names in the file system's log).
void flush_step_folders(const std::filesystem::path& install, const Journal& journal);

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
// into place (journal kept). With `stamp_placed` the placed files' index
// entries vouch for their size and time now (apply, which just placed
// them); without, the entries are dropped and the files hashed when next
// compared (recovery: the game may have changed them since the crash).
bool finish(const std::filesystem::path& install, const Journal& journal, std::string& error,
            bool stamp_placed = true);

// What recover() does with a journal it cannot read (cut short, or a step
// kind of a later build).
enum class RecoverMode : std::uint8_t {
  Strict,           // refuse: "the update journal is damaged: <file>"
  SetAsideDamaged,  // uninstall, repair, clean reinstall: see below
};

// Finishes or rolls back an apply that a crash interrupted; true when
// there was none or it is now resolved. Takes the folder lock itself.
// With SetAsideDamaged a damaged journal is dropped after the rollback area
// is moved whole to `update/kept/damaged-<id>` (nothing set aside is lost), with
// the waiting ".new" record, `ready` and the file index: the installed
// record stays, every file is hashed afresh, and a repair rebuilds the
// installation from what is on disk.
bool recover(const std::filesystem::path& install, Failure& error, RecoverMode mode = RecoverMode::Strict);

}  // namespace qx::update
