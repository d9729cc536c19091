// The engine against crashes and unkind file systems: a crash after every
// single file operation of a whole update, the record pair, the journal,
// staging that heals, no downgrade, names compared as Windows compares them,
// folders that become files and back, read-only files, the folder lock,
// folder walks whose entries vanish, and an uninstall cut anywhere.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <map>
#include <memory>
#include <thread>

#ifdef _WIN32
#include <windows.h>

#include <cwctype>
#else
#include <sys/wait.h>
#include <unistd.h>
#endif

#include "platform/file_ops.h"
#include "platform/name_case.h"
#include "setup/removal.h"
#include "tests/update/test_support.h"
#include "update/apply.h"
#include "update/index.h"
#include "update/journal.h"
#include "update/lock.h"
#include "update/record.h"
#include "update/staging.h"

namespace qx::update {
namespace {

namespace fs = std::filesystem;
using test::TestFile;
using test::TestRelease;

using test::at;

// Every file below the folder but the engine's own (the update folder and
// the volume areas), by manifest path.
std::map<std::string, std::string> game_files(const fs::path& install) {
  std::map<std::string, std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(install, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const fs::path rel = it->path().lexically_relative(install);
    if (it->path() == UpdateFolder{install}.root() || it->path().filename() == volume_area_name()) {
      if (it->is_directory()) it.disable_recursion_pending();
      continue;
    }
    if (it->is_regular_file()) files[rel.generic_string()] = test::read_file(it->path());
  }
  return files;
}

// The copies rollbacks kept, in the update folder and the volume areas, by
// file name.
std::map<std::string, std::string> kept_copies(const fs::path& install) {
  std::map<std::string, std::string> kept;
  std::vector<fs::path> roots{UpdateFolder{install}.kept()};
  for (const fs::path& area : test::volume_areas_below(install)) roots.push_back(VolumeArea{area.parent_path()}.kept());
  for (const fs::path& root : roots) {
    for (const auto& [path, content] : game_files(root)) kept[fs::path(path).filename().string()] = content;
  }
  return kept;
}

std::map<std::string, std::string> as_map(const std::vector<TestFile>& files) {
  std::map<std::string, std::string> m;
  for (const TestFile& f : files) m[f.path] = f.content;
  return m;
}

// Turns the fault gate off whatever way a test ends.
struct DiskThaw {
  ~DiskThaw() {
    platform::freeze_disk_after(-1);
    platform::refuse_folder_renames(false);
  }
};

// How a crash test cuts its runs, and where each run's folder lies.
struct CrashRuns {
  bool refuse_folder_renames = false;
  std::int64_t stride = 1;
  // Cut the recovery again and again, one operation further each time,
  // until one runs whole (else once, part of the way).
  bool cut_every_recovery_step = false;
  // Between two cut recoveries the game writes this file where it is
  // missing (a path the release adds): a rollback must never take it for
  // the placed copy.
  std::string written_between_recoveries;
  // Makes a run's folder before the installation is copied in (may mount
  // a volume inside it); false skips the test. Undone by `release`.
  std::function<bool(const fs::path&)> prepare = [](const fs::path&) { return true; };
  std::function<void(const fs::path&)> release = [](const fs::path&) {};
};

class EngineTest : public test::EngineFixture {
 protected:
  DiskThaw thaw;

  bool update_to(const TestRelease& r, Failure& error, const fs::path& folder) {
    const UpdateAnswer answer = test::publish(server, r);
    return stage_release(folder, answer, server.fetch(), {}, error, true) && update::apply(folder, error);
  }
  bool update_to(const TestRelease& r, Failure& error) { return update_to(r, error, install); }

  void install_release(const TestRelease& r) {
    Failure error;
    ASSERT_TRUE(update_to(r, error)) << error;
  }

  // The installation every crash run starts from (1.0 and the player's
  // files), in `base`.
  const std::vector<TestFile> v1 = {{"Quorvex.exe", "exe one"},          {"data/a.pak", test::sample_bytes(5000, 1)},
                                    {"data/b.pak", "bee"},               {"data/old.txt", "dropped by 2.0"},
                                    {"mods/m1.pak", "m1"},               {"mods/deep/m2.pak", "m2"},
                                    {"data/shape", "a file, then a folder"}};
  const std::vector<TestFile> v2 = {{"Quorvex.exe", "exe two"},          {"data/a.pak", test::sample_bytes(5000, 1)},
                                    {"data/b.pak", "BEE"},               {"data/new.bin", "added"},
                                    {"mods", "a folder, now a file"},    {"data/shape/inner.pak", "inside"},
                                    {"levels/one/a.lvl", "a new folder"}, {"levels/b.lvl", "moved whole"}};
  const std::vector<TestFile> player = {{"saves/slot1.sav", "my progress"}, {"data/screenshot.png", "mine"}};
  fs::path base = dir.path() / "base";
  std::map<std::string, std::string> old_files;

  void install_base() {
    Failure error;
    ASSERT_TRUE(update_to(test::make_release(key, "1.0", v1), error, base)) << error;
    for (const TestFile& f : player) test::write_file(at(base, f.path), f.content);
    old_files = as_map(v1);
    for (const TestFile& f : player) old_files[f.path] = f.content;
    ASSERT_EQ(game_files(base), old_files);
  }

  // Cuts an update from `base` to `files` after every N-th operation (every
  // `stride`-th). Before the next start the game writes into a folder the
  // release brings, writes a dropped file again that the apply had set
  // aside, and an old clean-up left entries in the rollback areas; the
  // recovery itself is cut once more. The next start must find exactly the
  // old or exactly the new release with a record that verifies and names
  // it, keep every file of the player's, and then update without help.
  void crash_everywhere(const std::string& version, const std::vector<TestFile>& files, const CrashRuns& runs) {
    const TestRelease r2 = test::make_release(key, version, files);
    std::map<std::string, std::string> new_files = as_map(files);
    for (const TestFile& f : player) new_files[f.path] = f.content;
    DiskThaw thaw;
    std::int64_t last = 0;
    int ended_new = 0, ended_old = 0;
    int refilled = 0;
    for (std::int64_t n = 1;; n += runs.stride) {
      SCOPED_TRACE("crash after operation " + std::to_string(n));
      const fs::path folder = dir.path() / ("run" + std::to_string(n));
      if (!runs.prepare(folder)) GTEST_SKIP() << "cannot make the run's folder here";
      struct Release {
        const CrashRuns& runs;
        fs::path folder;
        ~Release() {
          runs.release(folder);
          fs::remove_all(folder);
        }
      } release{runs, folder};
      fs::copy(base, folder, fs::copy_options::recursive);

      Failure error;
      platform::refuse_folder_renames(runs.refuse_folder_renames);
      platform::freeze_disk_after(n);
      const bool done = update_to(r2, error, folder);
      const std::int64_t used = platform::disk_operations();
      platform::freeze_disk_after(-1);
      // Clean-up after the commit may fail unnoticed: only a run that used
      // fewer operations than allowed ran whole.
      const bool whole = done && used <= n;
      if (whole) last = used;
      // Whatever the engine left in its folder, uninstall knows it for its own.
      EXPECT_EQ(test::foreign_entries(UpdateFolder{folder}), std::vector<std::string>{});

      // Meanwhile the game runs: it saves into a folder the new release
      // brings (making it when it is not there yet), writes the file the
      // release drops again when the apply had set it aside, and an earlier
      // clean-up left what looks like set-aside copies.
      std::map<std::string, std::string> theirs = {{"levels/one/player.sav", "saved in a new folder"}};
      const bool refill = !fs::exists(folder / "data" / "old.txt");
      if (refill) theirs["data/old.txt"] = "written again by the game";
      refilled += refill;
      for (const auto& [path, content] : theirs) test::write_file(at(folder, path), content);
      for (int k = 0; k < 12; ++k) test::write_file(UpdateFolder{folder}.aside("", k), "stale");
      test::write_file(UpdateFolder{folder}.aside("0000000000000000", 0), "stale");
      for (const fs::path& area : test::volume_areas_below(folder)) {
        test::write_file(VolumeArea{area.parent_path()}.aside("0000000000000000", 0), "stale");
      }
      std::map<std::string, std::string> want_old = old_files, want_new = new_files;
      for (const auto& [path, content] : theirs) want_old[path] = want_new[path] = content;

      // The next start, cut once more part of the way through its recovery
      // (or at each of its operations in turn).
      for (std::int64_t cut = n % 7;; ++cut) {
        platform::freeze_disk_after(cut);
        const bool recovered = recover(folder, error);
        const std::int64_t recovery_used = platform::disk_operations();
        platform::freeze_disk_after(-1);
        if (!runs.cut_every_recovery_step || (recovered && recovery_used <= cut)) break;
        const std::string& path = runs.written_between_recoveries;
        if (!path.empty() && !fs::exists(at(folder, path))) {
          test::write_file(at(folder, path), "the game's own");
          want_old[path] = want_new[path] = "the game's own";
        }
      }
      error = Failure{};
      // And the one after.
      ASSERT_TRUE(recover(folder, error)) << error;
      const std::map<std::string, std::string> now = game_files(folder);
      const std::string installed = installed_version(folder);
      if (now == want_new) {
        EXPECT_EQ(installed, version);
        ++ended_new;
      } else {
        EXPECT_EQ(now, want_old) << "neither the old nor the new release";
        EXPECT_EQ(installed, "1.0");
        ++ended_old;
        // The release's copy the game's file displaced is kept, not lost.
        if (refill) {
          EXPECT_EQ(kept_copies(folder)["old.txt"], "dropped by 2.0");
        }
      }
      EXPECT_FALSE(fs::exists(UpdateFolder{folder}.journal()));
      // Whatever the recovery kept, uninstall knows it for its own.
      EXPECT_EQ(test::foreign_entries(UpdateFolder{folder}), std::vector<std::string>{});

      // And it gets to the new release on its own; the files the game wrote
      // stay, but for the one at a path the installed release lists and the
      // new one drops.
      ASSERT_TRUE(update_to(r2, error, folder)) << error;
      want_new = new_files;
      want_new["levels/one/player.sav"] = "saved in a new folder";
      if (refill && installed == version) want_new["data/old.txt"] = "written again by the game";
      EXPECT_EQ(game_files(folder), want_new);
      EXPECT_EQ(installed_version(folder), version);
      EXPECT_TRUE(game_files(UpdateFolder{folder}.rollback()).empty());
      // A volume area outlives an apply only to hold kept copies.
      for (const fs::path& area : test::volume_areas_below(folder)) {
        std::vector<std::string> entries;
        for (const auto& e : fs::directory_iterator(area)) entries.push_back(e.path().filename().string());
        EXPECT_EQ(entries, std::vector<std::string>{"kept"}) << area;
      }
      if (whole) break;
    }
    EXPECT_GT(last, 20) << "the seam saw too few operations";
    std::cout << last << " operations, " << ended_old << " runs ended old, " << ended_new << " new\n";
    EXPECT_GT(ended_old, 0);
    EXPECT_GT(ended_new, 0);
    EXPECT_GT(refilled, 0);
  }
};

// ---- A crash after every operation -----------------------------------------

// A whole update (files changed, added, kept and dropped, a folder that
// becomes a file, a file that becomes a folder, the player's own files), cut
// after its N-th file operation for every N (crash_everywhere).
TEST_F(EngineTest, CrashAfterAnyOperationLeavesOldOrNew) {
  install_base();
#ifdef _WIN32
  const std::int64_t stride = 3;  // a sample: every file call is a Wine server round trip
#else
  const std::int64_t stride = 1;
#endif
  {
    SCOPED_TRACE("new folders move whole");
    crash_everywhere("2.0", v2, {.stride = stride});
  }
  {
    // As on Windows while anything inside a folder is open: new folders move
    // file by file, and go back the same way. (No folder becomes a file
    // here: setting a folder aside would be refused too.)
    SCOPED_TRACE("new folders move file by file");
    std::vector<TestFile> v2_files_only;
    for (const TestFile& f : v2) {
      if (f.path != "mods") v2_files_only.push_back(f);
    }
    crash_everywhere("2.1", v2_files_only, {.refuse_folder_renames = true, .stride = stride});
  }
}

#ifndef _WIN32
// The same update over a game folder whose `data` is another volume (a
// tmpfs mounted there, as a player's drive mounted into the folder): a
// changed, an added and a dropped file there, a file there that becomes a
// folder. Each run gets its own mount; the recovery is cut at each of its
// operations in turn, and between two cuts the game writes the file the
// release adds there.
TEST_F(EngineTest, CrashAfterAnyOperationOverTwoVolumesLeavesOldOrNew) {
  install_base();
  std::vector<std::unique_ptr<test::MountedTmpfs>> mounts;
  CrashRuns runs;
  runs.cut_every_recovery_step = true;
  runs.written_between_recoveries = "data/new.bin";
  runs.prepare = [&](const fs::path& folder) {
    mounts.push_back(std::make_unique<test::MountedTmpfs>(folder / "data", "16m"));
    return mounts.back()->mounted();
  };
  runs.release = [&](const fs::path&) { mounts.pop_back(); };
  crash_everywhere("2.0", v2, runs);
}
#endif

// ---- The fault gate itself --------------------------------------------------

TEST_F(EngineTest, FrozenDiskKeepsEverythingAfterTheCut) {
  const fs::path file = dir.path() / "f.txt";
  test::write_file(file, "before");
  platform::freeze_disk_after(1);  // the .part file is written, the rename never happens
  EXPECT_FALSE(write_file_durably(file, "after!"));
  EXPECT_EQ(test::read_file(file), "before");
  EXPECT_EQ(test::read_file(dir.path() / "f.txt.part"), "after!");
  platform::freeze_disk_after(0);  // the first operation is cut short: half its bytes
  EXPECT_FALSE(write_file_durably(file, "123456"));
  EXPECT_EQ(test::read_file(dir.path() / "f.txt.part"), "123");
  EXPECT_FALSE(platform::remove_file(file));
  EXPECT_EQ(platform::disk_operations(), 2);
  platform::freeze_disk_after(-1);
  EXPECT_TRUE(write_file_durably(file, "after"));
  EXPECT_EQ(test::read_file(file), "after");
}

// ---- The record pair --------------------------------------------------------

// Every state a crash can leave the two pairs in: the first pair that
// verifies wins, so old and new are never mixed.
TEST_F(EngineTest, RecordPairThatVerifiesWins) {
  const TestRelease r1 = test::make_release(key, "1.0", {{"a", "1"}});
  const TestRelease r2 = test::make_release(key, "2.0", {{"a", "2"}});
  enum Part { None, Old, New, Torn };
  struct Case {
    Part toml, sig, toml_new, sig_new;
    const char* want;
  };
  const Case cases[] = {
      {Old, Old, None, None, "1.0"},  // before
      {Old, Old, New, Torn, "1.0"},   // the new pair half written
      {Old, Old, New, New, "1.0"},    // written, not yet renamed
      {New, Old, None, New, "2.0"},   // between the two renames
      {New, New, None, None, "2.0"},  // after
      {None, None, New, New, "2.0"},  // a first install, before the renames
      {Torn, Old, None, None, ""},    // no pair verifies: no record
  };
  const fs::path toml = layout().installed_toml(), sig = layout().installed_sig();
  auto put = [](const fs::path& file, Part part, const std::string& old_bytes, const std::string& new_bytes) {
    fs::remove(file);
    if (part == Old) test::write_file(file, old_bytes);
    if (part == New) test::write_file(file, new_bytes);
    if (part == Torn) test::write_file(file, new_bytes.substr(0, new_bytes.size() / 2));
  };
  for (const Case& c : cases) {
    put(toml, c.toml, r1.text, r2.text);
    put(sig, c.sig, r1.signature_hex + "\n", r2.signature_hex + "\n");
    put(fs::path(toml.string() + ".new"), c.toml_new, r1.text, r2.text);
    put(fs::path(sig.string() + ".new"), c.sig_new, r1.signature_hex + "\n", r2.signature_hex + "\n");
    EXPECT_EQ(installed_version(install), c.want) << c.toml << c.sig << c.toml_new << c.sig_new;
  }
}

// ---- The journal --------------------------------------------------------------

TEST(Journal, TextRoundTripAndDamage) {
  Journal j;
  j.committed = true;
  j.id = "0123456789abcdef";
  j.steps = {{JournalStep::Kind::Remove, "data/old.txt", 0},
             {JournalStep::Kind::Folder, "mods", 1},
             {JournalStep::Kind::Place, "mods", -1},
             {JournalStep::Kind::Place, "m\xC3\xBAsica/a b.ogg", 3},
             {JournalStep::Kind::Tree, "levels/new", -1, {"levels/new/a.lvl", "levels/new/b/c.lvl"}},
             {JournalStep::Kind::Remove, "data/moved/x.pak", 5, {}, true, "data/moved"},
             {JournalStep::Kind::Folder, "data/moved/shape", 6, {}, true, "data/moved"},
             {JournalStep::Kind::Place, "data/moved/shape", -1, {}, true, "data/moved"},
             {JournalStep::Kind::Place, "top.pak", 8, {}, true, ""}};
  Journal back;
  ASSERT_TRUE(parse_journal(journal_text(j), back));
  EXPECT_TRUE(back.committed);
  EXPECT_EQ(back.id, j.id);
  ASSERT_EQ(back.steps.size(), j.steps.size());
  for (std::size_t i = 0; i < j.steps.size(); ++i) {
    EXPECT_EQ(back.steps[i].kind, j.steps[i].kind);
    EXPECT_EQ(back.steps[i].path, j.steps[i].path);
    EXPECT_EQ(back.steps[i].aside, j.steps[i].aside);
    EXPECT_EQ(back.steps[i].files, j.steps[i].files);
    EXPECT_EQ(back.steps[i].far_step, j.steps[i].far_step);
    EXPECT_EQ(back.steps[i].area, j.steps[i].area);
  }
  // The phase while the far steps' copies are made.
  j.committed = false;
  j.copying = true;
  ASSERT_TRUE(parse_journal(journal_text(j), back));
  EXPECT_TRUE(back.copying);
  EXPECT_FALSE(back.committed);
  EXPECT_EQ(aside_path(fs::path("game"), j, j.steps[5]), VolumeArea{fs::path("game") / "data" / "moved"}.aside(j.id, 5));
  // An earlier build's journal: no id, no count.
  ASSERT_TRUE(parse_journal("phase = \"placing\"\n[[steps]]\nkind = \"remove\"\npath = \"a\"\naside = 0\n", back));
  EXPECT_EQ(back.id, "");
  EXPECT_EQ(aside_path(fs::path("game"), back, back.steps[0]), UpdateFolder{fs::path("game")}.rollback() / "0");
  const char* bad[] = {
      "",
      "phase = \"done\"\nsteps = []\n",
      "phase = \"placing\"\n",
      "phase = \"placing\"\n[[steps]]\nkind = \"move\"\npath = \"a\"\naside = 0\n",
      "phase = \"placing\"\n[[steps]]\nkind = \"place\"\npath = \"../a\"\naside = 0\n",
      "phase = \"placing\"\n[[steps]]\nkind = \"place\"\npath = \"a\"\naside = -2\n",
      "phase = \"placing\"\n[[steps]]\nkind = \"tree\"\npath = \"a\"\naside = 0\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 2\n[[steps]]\nkind = \"remove\"\npath = \"a\"\naside = 0\n",
      "phase = \"placing\"\nid = \"../x\"\ncount = 0\nsteps = []\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"tree\"\npath = \"a\"\naside = -1\n"
      "files = [\"b/c\"]\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"place\"\npath = \"a\"\naside = -1\n"
      "files = [\"a/c\"]\n",
      // Far steps: the area named, above the path; only on far steps; no far tree.
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-place\"\npath = \"d/a\"\naside = 0\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-place\"\npath = \"d/a\"\naside = 0\n"
      "area = \"e\"\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-place\"\npath = \"d/a\"\naside = 0\n"
      "area = \"d/a\"\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-remove\"\npath = \"d/a\"\naside = 0\n"
      "area = \"../d\"\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"place\"\npath = \"d/a\"\naside = 0\n"
      "area = \"d\"\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-tree\"\npath = \"d/a\"\naside = -1\n"
      "area = \"d\"\n",
      "phase = \"placing\"\nid = \"1\"\ncount = 1\n[[steps]]\nkind = \"far-place\"\npath = \"d/a\"\naside = 0\n"
      "area = 3\n",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_journal(text, back)) << text;
}

// A journal cut short or naming a step kind of a later build: an update
// refuses and touches nothing; uninstall, repair and a clean reinstall set
// it aside with everything it set aside, and a repair rebuilds from what is
// on disk.
TEST_F(EngineTest, DamagedJournalIsSetAsideForRepair) {
  const std::vector<TestFile> v1 = {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}, {"dropped", "d1"}};
  const std::vector<TestFile> v2 = {{"a", "a2"}, {"b", "b2"}, {"c", "c2"}, {"new/x", "x2"}};
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  const fs::path base = dir.path() / "base";
  {
    Failure error;
    ASSERT_TRUE(update_to(test::make_release(key, "1.0", v1), error, base)) << error;
    test::write_file(base / "saves" / "slot1.sav", "mine");
    ASSERT_TRUE(stage_release(base, test::publish(server, r2), server.fetch(), {}, error, true)) << error;
    platform::freeze_disk_after(8);  // the journal written, a few steps taken
    EXPECT_FALSE(update::apply(base, error));
    platform::freeze_disk_after(-1);
  }
  const std::string text = test::read_file(UpdateFolder{base}.journal());
  ASSERT_FALSE(game_files(UpdateFolder{base}.rollback()).empty());
  const std::map<std::string, std::string> crashed = game_files(base);

  std::string later_kind = text;
  later_kind.replace(later_kind.find("kind = \"place\""), 14, "kind = \"shuffle\"");
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"cut inside a value", text.substr(0, text.size() / 2)},
      {"cut between two steps", text.substr(0, text.rfind("[[steps]]"))},
      {"a step kind of a later build", later_kind},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path folder = dir.path() / "run";
    fs::remove_all(folder);
    fs::copy(base, folder, fs::copy_options::recursive);
    const UpdateFolder u{folder};
    test::write_file(u.journal(), c.text);
    Failure error;
    EXPECT_FALSE(recover(folder, error));
    EXPECT_EQ(error.message, "the update journal is damaged: " + u.journal().make_preferred().string());
    EXPECT_EQ(error.kind, FailureKind::Damaged);
    EXPECT_FALSE(update::apply(folder, error));
    EXPECT_EQ(error.kind, FailureKind::Damaged) << "apply stops at the same place";
    EXPECT_EQ(game_files(folder), crashed);

    error = Failure{};
    ASSERT_TRUE(recover(folder, error, RecoverMode::SetAsideDamaged)) << error;
    EXPECT_FALSE(fs::exists(u.journal()));
    EXPECT_FALSE(fs::exists(u.rollback()));
    EXPECT_EQ(game_files(u.kept()).size(), game_files(UpdateFolder{base}.rollback()).size());
    EXPECT_EQ(test::foreign_entries(u), std::vector<std::string>{});
    EXPECT_EQ(installed_version(folder), "1.0");

    // A repair: the file index goes, the release is staged and applied.
    fs::remove(u.index());
    ASSERT_TRUE(update_to(r2, error, folder)) << error;
    std::map<std::string, std::string> want = as_map(v2);
    want["saves/slot1.sav"] = "mine";
    EXPECT_EQ(game_files(folder), want);
    EXPECT_EQ(installed_version(folder), "2.0");
  }
}

// ---- Staging that heals -----------------------------------------------------

// A staged file damaged or deleted after `ready`: staging notices, fetches
// exactly those files again, and the update goes through.
TEST_F(EngineTest, DamagedStagingIsFetchedAgain) {
  install_release(test::make_release(key, "1.0", {{"a", "a1"}, {"b", "b1"}, {"c", "c1"}}));
  const TestRelease r2 = test::make_release(key, "2.0", {{"a", "a2"}, {"b", "b2"}, {"c", "c2"}});
  const UpdateAnswer answer = test::publish(server, r2);
  Failure error;
  ASSERT_TRUE(stage_release(install, answer, server.fetch(), {}, error, true)) << error;
  test::write_file(layout().staged_files() / "a", "X");
  fs::remove(layout().staged_files() / "b");
  const int before = server.requests;
  ASSERT_TRUE(stage_release(install, answer, server.fetch(), {}, error, true)) << error;
  EXPECT_EQ(server.requests - before, 3) << "the manifest and the two bad files";
  EXPECT_EQ(server.requests_for(blob_url("https://cdn.test/r", r2.manifest.files[2].sha256)), 1);
  ASSERT_TRUE(update::apply(install, error)) << error;
  EXPECT_EQ(game_files(install), as_map({{"a", "a2"}, {"b", "b2"}, {"c", "c2"}}));

  // Apply that finds the damage itself leaves a staging the next run heals.
  const TestRelease r3 = test::make_release(key, "3.0", {{"a", "a3"}, {"b", "b3"}, {"c", "c3"}});
  const UpdateAnswer answer3 = test::publish(server, r3);
  ASSERT_TRUE(stage_release(install, answer3, server.fetch(), {}, error, true)) << error;
  test::write_file(layout().staged_files() / "c", "Z");
  EXPECT_FALSE(update::apply(install, error));
  EXPECT_EQ(error.message, "the staged c is damaged");
  const int before3 = server.requests;
  ASSERT_TRUE(update_to(r3, error)) << error;
  EXPECT_EQ(server.requests - before3, 2) << "the manifest and c";
  EXPECT_EQ(installed_version(install), "3.0");
}

// Placed files are not flushed one by one: a power cut after the commit can
// leave one with its size and time but not its data. The next run hashes
// every placed file again and fetches that one.
// Staged files are flushed before apply moves them, so a power cut cannot
// leave a placed file with its size and time but not its data; the index
// then trusts placed files without reading them. A file damaged behind the
// index's back (same size, same time) is mended by a repair, which drops
// the index first.
TEST_F(EngineTest, PlacedFileDamagedBehindTheIndexIsMendedByRepair) {
  const std::vector<TestFile> v1 = {{"a", "a1"}, {"b", "b1"}}, v2 = {{"a", "A2"}, {"b", "B2"}};
  install_release(test::make_release(key, "1.0", v1));
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  install_release(r2);
  const auto when = fs::last_write_time(install / "a");
  test::write_file(install / "a", std::string(2, '\0'));
  fs::last_write_time(install / "a", when);
  fs::remove(layout().index());
  Failure error;
  ASSERT_TRUE(update_to(r2, error)) << error;
  EXPECT_EQ(game_files(install), as_map(v2));
}

// A crash after the commit, and the game rewrites a placed file (same
// size) before the next start: the recovery that finishes the apply must
// not vouch for what it never read, so the next update mends the file.
TEST_F(EngineTest, FileChangedAfterACrashIsNotVouchedFor) {
  const std::vector<TestFile> v1 = {{"a", "a1"}, {"b", "b1"}}, v2 = {{"a", "A2"}, {"b", "B2"}};
  const std::vector<TestFile> v3 = {{"a", "A2"}, {"b", "B3"}};
  install_release(test::make_release(key, "1.0", v1));
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  Failure error;
  ASSERT_TRUE(stage_release(install, test::publish(server, r2), server.fetch(), {}, error, true)) << error;
  const fs::path run = dir.path() / "run";
  for (std::int64_t n = 1;; ++n) {
    ASSERT_LT(n, 100) << "the apply never stopped between its commit and its end";
    fs::remove_all(run);
    fs::copy(install, run, fs::copy_options::recursive);
    platform::freeze_disk_after(n);
    const bool done = update::apply(run, error);
    platform::freeze_disk_after(-1);
    ASSERT_FALSE(done) << "ran whole";
    const fs::path journal = UpdateFolder{run}.journal();
    if (fs::exists(journal) && test::read_file(journal).find("committed") != std::string::npos) break;
  }
  test::write_file(run / "a", "XX");
  ASSERT_TRUE(recover(run, error)) << error;
  EXPECT_EQ(installed_version(run), "2.0");
  ASSERT_TRUE(update_to(test::make_release(key, "3.0", v3), error, run)) << error;
  EXPECT_EQ(game_files(run), as_map(v3));
}

// ---- No downgrade --------------------------------------------------------------

TEST_F(EngineTest, StaleOlderStagingNeverTakesTheInstallBack) {
  const std::vector<TestFile> v1 = {{"a", "one"}}, v2 = {{"a", "two"}};
  const TestRelease r1 = test::make_release(key, "1.0", v1);
  install_release(test::make_release(key, "2.0", v2));
  stage_by_hand(r1, v1);
  UpdateAnswer answer = test::publish(server, r1);
  const int before = server.requests;
  Failure error;
  EXPECT_FALSE(stage_release(install, answer, server.fetch(), {}, error, true));
  EXPECT_EQ(error.message, "the release 1.0 is not newer than the installed 2.0");
  EXPECT_EQ(server.requests, before);
  EXPECT_FALSE(update::apply(install, error));
  EXPECT_EQ(error.message, "the release 1.0 is not newer than the installed 2.0");
  EXPECT_EQ(test::read_file(install / "a"), "two");
  EXPECT_EQ(installed_version(install), "2.0");

  // The same version applies again: repair and reinstall keep working.
  fs::remove_all(layout().staging());
  test::write_file(install / "a", "broken");
  fs::remove(layout().index());
  const TestRelease again = test::make_release(key, "2.0", v2);
  ASSERT_TRUE(update_to(again, error)) << error;
  EXPECT_EQ(test::read_file(install / "a"), "two");
}

// ---- Names compared as Windows compares them -------------------------------------

TEST(NameCase, OrdinalIgnoringCase) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"readme.txt", "README.TXT", true},
      {"\xC3\x89.txt", "\xC3\xA9.txt", true},                            // É é
      {"\xC3\x84\xC3\x96\xC3\x9C", "\xC3\xA4\xC3\xB6\xC3\xBC", true},    // ÄÖÜ äöü
      {"\xD0\x9F\xD0\xA0\xD0\x98", "\xD0\xBF\xD1\x80\xD0\xB8", true},    // ПРИ при
      {"\xCE\xA3", "\xCF\x83", true},                                    // Σ σ
      {"stra\xC3\x9F" "e", "STRASSE", false},                            // ß is no SS
      {"\xF0\x90\x90\xA8", "\xF0\x90\x90\x80", false},                   // beyond the BMP: as is
      {"a", "b", false},
      {"file", "file ", false},
      {"", "", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::same_name_ignoring_case(c.a, c.b), c.same) << c.a << " / " << c.b;
    EXPECT_EQ(platform::name_case_key(c.a) == platform::name_case_key(c.b), c.same) << c.a << " / " << c.b;
  }
  EXPECT_EQ(platform::upcase_unit(u'a'), u'A');
  EXPECT_EQ(platform::upcase_unit(u'\u00FF'), u'\u0178');
  EXPECT_EQ(platform::upcase_unit(u'\u0101'), u'\u0100');  // a run of every other unit
  EXPECT_EQ(platform::upcase_unit(u'\u0100'), u'\u0100');
  EXPECT_EQ(platform::upcase_unit(static_cast<char16_t>(0xD801)), static_cast<char16_t>(0xD801));
  // Bytes that are not UTF-8 still give distinct keys.
  EXPECT_NE(platform::name_case_key("\xFF"), platform::name_case_key("\xFE"));
}

#ifdef _WIN32
// The table never calls two units equal that Windows tells apart.
TEST(NameCase, TableAgreesWithTheSystem) {
  std::string disagree;
  for (char32_t c = 0; c < 0x10000; ++c) {
    if (c >= 0xD800 && c <= 0xDFFF) continue;
    const wchar_t a = static_cast<wchar_t>(c), b = static_cast<wchar_t>(platform::upcase_unit(static_cast<char16_t>(c)));
    if (a != b && CompareStringOrdinal(&a, 1, &b, 1, TRUE) != CSTR_EQUAL) {
      char hex[16];
      std::snprintf(hex, sizeof hex, " %04X", static_cast<unsigned>(c));
      disagree += hex;
    }
  }
  EXPECT_EQ(disagree, "");
}
#endif

// A release that renames É.txt to é.txt: the file just placed is never
// then set aside as obsolete.
TEST_F(EngineTest, CaseChangeOutsideAsciiKeepsThePlacedFile) {
  install_release(test::make_release(key, "1.0", {{"Data/\xC3\x89.txt", "old"}}));
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "1.1", {{"data/\xC3\xA9.txt", "new"}}), error)) << error;
  EXPECT_EQ(test::read_file(at(install, "data/\xC3\xA9.txt")), "new");
}

// ---- Folders that become files, files that become folders -----------------------------

TEST_F(EngineTest, FolderAndFileChangePlaces) {
  struct Case {
    const char* name;
    std::vector<TestFile> v1, player, v2;
    std::string error;
  };
  const Case cases[] = {
      {"file becomes folder", {{"data", "file"}, {"x", "1"}}, {}, {{"data/x.pak", "pak"}, {"x", "1"}}, ""},
      {"folder becomes file", {{"mods/a.pak", "a"}, {"mods/sub/b.pak", "b"}}, {}, {{"mods", "file"}}, ""},
      {"player's file in the folder",
       {{"mods/a.pak", "a"}},
       {{"mods/sub/mine.sav", "mine"}},
       {{"mods", "file"}},
       "cannot replace the folder mods with a file: it holds mods/sub/mine.sav, which no release listed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(install);
    install_release(test::make_release(key, "1.0", c.v1));
    for (const TestFile& f : c.player) test::write_file(at(install, f.path), f.content);
    Failure error;
    const bool ok = update_to(test::make_release(key, "2.0", c.v2), error);
    std::vector<TestFile> want = c.error.empty() ? c.v2 : c.v1;
    want.insert(want.end(), c.player.begin(), c.player.end());
    EXPECT_EQ(ok, c.error.empty());
    EXPECT_EQ(error.message, c.error);
    EXPECT_EQ(game_files(install), as_map(want));
    EXPECT_EQ(installed_version(install), c.error.empty() ? "2.0" : "1.0");
  }
}

// ---- Read-only files -------------------------------------------------------------

// A folder the installation lacks moves into place whole, or file by file
// when its rename is refused, but only with exactly the release's files: a
// leftover in the staged folder stays out of the game, and a folder the
// player made meanwhile is filled file by file. (Rollback of both ways:
// the crash test above.)
class NewFolderTest : public EngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(NewFolderTest, MovesWithNothingElse) {
  DiskThaw thaw;
  platform::refuse_folder_renames(GetParam());
  const std::vector<TestFile> v1 = {{"Quorvex.exe", "one"}};
  const std::vector<TestFile> v2 = {{"Quorvex.exe", "two"},
                                    {"maps/a/1.map", "a1"},
                                    {"maps/b.map", "b"},
                                    {"music/x.ogg", "x"},
                                    {"saves/default.sav", "d"}};
  install_release(test::make_release(key, "1.0", v1));
  const TestRelease r2 = test::make_release(key, "2.0", v2);
  stage_by_hand(r2, v2);
  test::write_file(layout().staged_files() / "music" / "left-over.tmp", "not in the release");
  test::write_file(install / "saves" / "slot1.sav", "mine");
  Failure error;
  ASSERT_TRUE(update::apply(install, error)) << error;
  std::map<std::string, std::string> expected = as_map(v2);
  expected["saves/slot1.sav"] = "mine";
  EXPECT_EQ(game_files(install), expected);
  EXPECT_FALSE(fs::exists(layout().staging()));
}

INSTANTIATE_TEST_SUITE_P(Both, NewFolderTest, ::testing::Bool());

// Players and tools set the attribute; replacing and removing clear it.
TEST_F(EngineTest, ReadOnlyFilesAreReplacedAndRemoved) {
  install_release(test::make_release(key, "1.0", {{"a", "1"}, {"dropped", "d"}}));
  for (const char* name : {"a", "dropped"}) fs::permissions(install / name, fs::perms::owner_read);
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "2.0", {{"a", "2"}}), error)) << error;
  EXPECT_EQ(game_files(install), as_map({{"a", "2"}}));
  fs::permissions(install / "a", fs::perms::owner_read);
  EXPECT_TRUE(platform::remove_tree(install));
  EXPECT_FALSE(fs::exists(install));
}

// ---- One run per folder --------------------------------------------------------------

TEST_F(EngineTest, FolderLockIsOnePerFolder) {
  EXPECT_EQ(folder_lock_name(install), folder_lock_name(install / "."));
  EXPECT_EQ(folder_lock_name(install), folder_lock_name(install.string() + "/"));
  EXPECT_NE(folder_lock_name(install), folder_lock_name(dir.path() / "other"));

  platform::NamedLock mine;
  std::string error;
  ASSERT_TRUE(lock_folder(install, mine, error, 0));
  platform::NamedLock again;  // the holder's thread takes it again
  EXPECT_TRUE(lock_folder(install, again, error, 0));
  again.release();

  std::string other_error;
  bool other_got = true;
  std::thread([&] {
    platform::NamedLock theirs;
    other_got = lock_folder(install, theirs, other_error, 100);
  }).join();
  EXPECT_FALSE(other_got);
  EXPECT_EQ(other_error, "another Quorvex Setup is working on this folder");

  // The engine's own entries wait, then give the same message.
  install_release(test::make_release(key, "1.0", {{"a", "1"}}));  // re-entrant on this thread
  Failure other_failure;
  std::thread([&] { other_got = update::apply(install, other_failure); }).join();
  EXPECT_FALSE(other_got);
  EXPECT_EQ(other_failure.message, kFolderBusy);
  EXPECT_EQ(other_failure.kind, FailureKind::FolderBusy);

  mine.release();
  std::thread([&] {
    platform::NamedLock theirs;
    other_got = lock_folder(install, theirs, other_error, 0);
  }).join();
  EXPECT_TRUE(other_got);
}

#ifdef _WIN32
// A short (8.3) name and another letter case spell the same folder.
TEST_F(EngineTest, FolderLockHoldsForEverySpelling) {
  const fs::path folder = dir.path() / "Quorvex Game Folder";
  fs::create_directories(folder);
  std::wstring short_name(MAX_PATH, L'\0');
  short_name.resize(GetShortPathNameW(folder.c_str(), short_name.data(), MAX_PATH));
  std::wstring upper = folder.wstring();
  for (wchar_t& c : upper) c = static_cast<wchar_t>(towupper(c));
  std::vector<fs::path> spellings = {fs::path(upper), folder / "."};
  if (!short_name.empty() && fs::path(short_name).filename() != folder.filename()) spellings.push_back(short_name);
  platform::NamedLock mine;
  std::string error;
  ASSERT_TRUE(lock_folder(folder, mine, error, 0));
  for (const fs::path& spelling : spellings) {
    EXPECT_EQ(folder_lock_name(spelling), folder_lock_name(folder)) << spelling;
    bool other_got = true;
    std::thread([&] {
      platform::NamedLock theirs;
      other_got = lock_folder(spelling, theirs, error, 50);
    }).join();
    EXPECT_FALSE(other_got) << spelling;
  }
}
#else
// Another spelling of the same folder (a link to it, or to a folder above
// one not made yet) is the same folder; the lock file goes with the lock.
TEST_F(EngineTest, FolderLockHoldsForEverySpelling) {
  fs::create_directories(install);
  const fs::path link = dir.path() / "link";
  fs::create_directory_symlink(install, link);
  const fs::path parent_link = dir.path() / "parent-link";
  fs::create_directory_symlink(dir.path(), parent_link);
  EXPECT_EQ(folder_lock_name(link), folder_lock_name(install));
  EXPECT_EQ(folder_lock_name(parent_link / "game" / "later"), folder_lock_name(install / "later"));

  const char* tmp = std::getenv("TMPDIR");
  const fs::path lock_file = fs::path(tmp && *tmp ? tmp : "/tmp") / (folder_lock_name(install) + ".lock");
  platform::NamedLock mine;
  std::string error;
  ASSERT_TRUE(lock_folder(install, mine, error, 0));
  EXPECT_TRUE(fs::exists(lock_file));
  for (const fs::path& spelling : {link, parent_link / "game", link / "."}) {
    bool other_got = true;
    std::string other_error;
    std::thread([&] {
      platform::NamedLock theirs;
      other_got = lock_folder(spelling, theirs, other_error, 50);
    }).join();
    EXPECT_FALSE(other_got) << spelling;
    EXPECT_EQ(other_error, kFolderBusy);
  }
  mine.release();
  EXPECT_FALSE(fs::exists(lock_file)) << "the lock file stays behind";
  ASSERT_TRUE(lock_folder(link, mine, error, 0));
  mine.release();
  EXPECT_FALSE(fs::exists(lock_file));
}

// A holder that dies without letting go releases the folder.
TEST_F(EngineTest, FolderLockDiesWithItsHolder) {
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const pid_t child = fork();
  if (child == 0) {
    platform::NamedLock lock;
    std::string error;
    const char got = lock_folder(install, lock, error, 0) ? '1' : '0';
    (void)!write(ready[1], &got, 1);
    sleep(1);
    _exit(0);  // no release
  }
  char got = 0;
  ASSERT_EQ(read(ready[0], &got, 1), 1);
  EXPECT_EQ(got, '1');
  platform::NamedLock mine;
  std::string error;
  EXPECT_FALSE(lock_folder(install, mine, error, 0));
  EXPECT_TRUE(lock_folder(install, mine, error, 5000)) << "still held after its holder ended";
  int status = 0;
  waitpid(child, &status, 0);
  close(ready[0]);
  close(ready[1]);
}
#endif

// ---- Walks whose entries vanish ---------------------------------------------------

// Two removals of one tree at once: each entry the other took is skipped,
// and both end.
TEST_F(EngineTest, RemovalsRacingOnOneTreeBothEnd) {
  const fs::path tree = dir.path() / "tree";
  for (int i = 0; i < 40; ++i) {
    for (int k = 0; k < 20; ++k) {
      test::write_file(tree / ("d" + std::to_string(i)) / ("s" + std::to_string(k % 3)) / ("f" + std::to_string(k)), "x");
    }
  }
  std::thread other([&] { platform::remove_tree(tree); });
  platform::remove_tree(tree);
  other.join();
  platform::remove_tree(tree);  // whatever a lost race left
  EXPECT_FALSE(fs::exists(tree));
}

// ---- An uninstall cut after every operation --------------------------------

// Everything below the folder: files with their bytes, folders as "path/".
std::map<std::string, std::string> everything_below(const fs::path& folder) {
  std::map<std::string, std::string> found;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    const std::string rel = it->path().lexically_relative(folder).generic_string();
    if (it->is_directory()) {
      found[rel + "/"] = "";
    } else {
      found[rel] = test::read_file(it->path());
    }
  }
  return found;
}

// An uninstall (the game's files in nested folders, one of them read-only,
// a staged update beside them, the player's files among the game's, another
// program's file in the update folder) cut after its N-th file operation for
// every N. The next uninstall, after the recovery every run starts with,
// must finish and leave exactly what was never the game's.
TEST_F(EngineTest, CrashAfterAnyUninstallOperationNextRunFinishes) {
  const fs::path base = dir.path() / "base";
  Failure error;
  ASSERT_TRUE(update_to(test::make_release(key, "1.0",
                                           {{"Quorvex.exe", "exe"},
                                            {"readme.txt", "read-only"},
                                            {"data/a.pak", "a"},
                                            {"data/deep/b.pak", "b"},
                                            {"mods/m/c.pak", "c"}}),
                        error, base))
      << error;
  const UpdateAnswer waiting =
      test::publish(server, test::make_release(key, "2.0", {{"Quorvex.exe", "exe two"}, {"data/new.pak", "new"}}));
  ASSERT_TRUE(stage_release(base, waiting, server.fetch(), {}, error, true)) << error;
  test::write_file(base / "saves" / "slot1.sav", "my progress");
  test::write_file(base / "data" / "deep" / "screenshot.png", "mine");
  test::write_file(UpdateFolder{base}.root() / "notes.txt", "another program's");
  fs::permissions(base / "readme.txt", fs::perms::owner_read);
  const std::map<std::string, std::string> kept = {{"data/", ""},
                                                   {"data/deep/", ""},
                                                   {"data/deep/screenshot.png", "mine"},
                                                   {"saves/", ""},
                                                   {"saves/slot1.sav", "my progress"},
                                                   {"update/", ""},
                                                   {"update/notes.txt", "another program's"}};

  DiskThaw thaw;
  std::int64_t last = 0;
  for (std::int64_t n = 1;; ++n) {
    SCOPED_TRACE("crash after operation " + std::to_string(n));
    const fs::path folder = dir.path() / ("run" + std::to_string(n));
    fs::copy(base, folder, fs::copy_options::recursive);

    std::vector<fs::path> left;
    platform::freeze_disk_after(n);
    const bool done = setup::remove_installation(folder, left, {});
    const std::int64_t used = platform::disk_operations();
    platform::freeze_disk_after(-1);
    const bool whole = done && used <= n;

    // The next run.
    ASSERT_TRUE(recover(folder, error)) << error;
    std::vector<fs::path> left_again;
    EXPECT_TRUE(setup::remove_installation(folder, left_again, {}));
    EXPECT_TRUE(left_again.empty());
    EXPECT_EQ(everything_below(folder), kept);
    fs::remove_all(folder);
    if (whole) {
      last = used;
      break;
    }
  }
  EXPECT_GT(last, 10) << "the seam saw too few operations";
}

}  // namespace
}  // namespace qx::update
