// The update folder, `<install>/update`: every file and folder the engine
// keeps for an installation is named here and nowhere else.
//
//   installed.toml, installed.sig   the installed record (record.h); ".new" while replaced
//   index.toml                      the file index (index.h)
//   keylist.toml                    the newest key list a release was accepted under (release_key.h)
//   channel.txt, rollout-bucket.txt the channel followed and the rollout bucket (install_settings.h)
//   journal.toml                    the apply journal (journal.h)
//   rollback/<id>/<step>            what an apply set aside (rollback/<step>: an
//                                   earlier build's journal, which has no id)
//   kept/<id>/<path>                set-aside copies a rollback could not put back
//                                   (the game or the player filled the path again)
//   kept/damaged-<id>/              the rollback area of a damaged journal
//   setup/<sha256>.exe              a newer setup program a release carries,
//                                   fetched to hand the job over to
//   program.next, program.old       the folder's setup program while it is
//                                   replaced (a running exe can be renamed,
//                                   never overwritten)
//   staged/                         a staging (staging.h): files/..., index.toml,
//                                   manifest.toml, manifest.sig, ready, and
//                                   partial/<sha256>: the compressed bytes a cut
//                                   download of a large blob already brought,
//                                   chunks-arrived: a fetched chunk is in a ".part"
//
// Where the game folder crosses onto another volume (a folder the player
// moved to another drive through a junction, a mount point), renames from
// the update folder cannot reach: a volume area in the topmost folder of
// that volume, `<folder>/.quorvex-update`, holds that volume's share
// (VolumeArea), so every step of an apply stays a rename on one volume:
//
//   files/<path below folder>     staged copies, taken from staged/files
//   rollback/<id>/<step>          what an apply set aside there
//   kept/<id>/<path below folder> set-aside copies a rollback could not put back
//   kept/damaged-<id>/            the rollback of a damaged journal
//
// Every file is written under its name + ".part" first (file_io.h).
#pragma once
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace qx::update {

struct UpdateFolder {
  std::filesystem::path install;

  std::filesystem::path root() const;  // install/update

  std::filesystem::path installed_toml() const;
  std::filesystem::path installed_sig() const;
  // The record pair waiting whole beside the current one during a commit.
  std::filesystem::path new_installed_toml() const;
  std::filesystem::path new_installed_sig() const;
  std::filesystem::path index() const;
  std::filesystem::path key_list() const;
  std::filesystem::path channel() const;
  std::filesystem::path rollout_bucket() const;
  std::filesystem::path journal() const;
  std::filesystem::path rollback() const;
  // rollback/<apply id>: one apply's set-aside copies.
  std::filesystem::path rollback_entry(const std::string& apply_id) const;
  // rollback/<apply id>/<step>; rollback/<step> for an empty id.
  std::filesystem::path aside(const std::string& apply_id, std::int64_t step) const;
  std::filesystem::path kept() const;
  // kept/<apply id>: where one apply's rollback keeps what it could not put
  // back; a fixed name for an empty id.
  std::filesystem::path kept_copies(const std::string& apply_id) const;
  // kept/damaged-<id>: a damaged journal's rollback area, moved whole.
  std::filesystem::path kept_damaged(const std::string& id) const;

  // setup/<sha256>.exe: a carried setup program.
  std::filesystem::path carried_setup(const std::string& sha256) const;
  std::filesystem::path program_next() const;
  std::filesystem::path program_old() const;

  std::filesystem::path staging() const;          // update/staged
  std::filesystem::path staged_files() const;     // the release's files, at their manifest paths
  std::filesystem::path staged_index() const;     // what staging verified, in the index's form
  std::filesystem::path staged_manifest() const;
  std::filesystem::path staged_sig() const;
  std::filesystem::path ready() const;            // the staging is complete
  // The first bytes of a large blob whose download was cut, kept so that the
  // next run asks only for the rest; named by the content's SHA-256.
  std::filesystem::path partial_blob(const std::string& sha256) const;
  // Written when the staging's first fetched chunk is in its file's ".part":
  // from then on a ".part" holds downloaded data (one is given its full
  // size when opened, so its size says nothing).
  std::filesystem::path chunks_arrived() const;
};

struct VolumeArea {
  std::filesystem::path folder;  // the topmost folder on that volume

  std::filesystem::path root() const;  // folder/.quorvex-update
  std::filesystem::path files() const;
  std::filesystem::path rollback() const;
  std::filesystem::path rollback_entry(const std::string& apply_id) const;
  std::filesystem::path aside(const std::string& apply_id, std::int64_t step) const;
  std::filesystem::path kept() const;
  std::filesystem::path kept_copies(const std::string& apply_id) const;
  std::filesystem::path kept_damaged(const std::string& id) const;
};

// The volume area's folder name (a manifest never needs it: the update
// refuses a release that puts a file there).
const char* volume_area_name();

// The names the engine writes directly in the update folder (each also under
// its ".part" name while written). Uninstall removes only these from there:
// anything else belongs to someone else.
std::vector<std::string> engine_entries();

}  // namespace qx::update
