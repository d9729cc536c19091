// The apply's plan from a picture of the installation and the staging, no
// files touched: dropped files, folders moved whole, what is set aside, and
// the folder in the way that holds a player's file.
#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "update/apply_plan.h"

namespace qx::update {
namespace {

using platform::EntryKind;

std::string folded(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A folder's picture: its files by manifest path, folders implied, names
// compared ignoring case as Windows compares them.
TreeView picture(const std::set<std::string>& files) {
  TreeView view;
  view.kind = [files](const std::string& path) {
    for (const std::string& f : files) {
      if (folded(f) == folded(path)) return EntryKind::File;
      if (folded(f).starts_with(folded(path) + "/")) return EntryKind::Folder;
    }
    return EntryKind::Missing;
  };
  view.files_below = [files](const std::string& folder, std::vector<std::string>& out) {
    for (const std::string& f : files) {
      if (folded(f).starts_with(folded(folder) + "/")) out.push_back(f.substr(folder.size() + 1));
    }
    return true;
  };
  return view;
}

Manifest listing(const std::vector<std::string>& paths) {
  Manifest m;
  for (const std::string& p : paths) m.files.push_back({p, 1, std::string(64, 'a'), 1, false});
  return m;
}

// Steps as "kind path aside", in order; a tree step then lists the files it
// carries, which its rollback puts back and nothing else.
std::vector<std::string> steps_of(const Journal& j) {
  static const char* const kNames[] = {"remove", "folder", "place", "tree"};
  std::vector<std::string> out;
  for (const JournalStep& s : j.steps) {
    std::string step = std::string(s.far_step ? "far-" : "") + kNames[static_cast<int>(s.kind)] + " " + s.path + " " +
                       std::to_string(s.aside);
    if (s.far_step) step += " @" + s.area;
    for (const std::string& f : s.files) step += " " + f;
    out.push_back(step);
  }
  return out;
}

TEST(ApplyPlan, StepsFollowWhatTheDiskHolds) {
  struct Case {
    const char* name;
    std::vector<std::string> installed_record;  // empty: no record
    std::set<std::string> installed;            // files in the installation
    std::vector<std::string> release;
    std::vector<std::string> staged;            // to place, in release order
    std::set<std::string> staging;              // files in the staging
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"fresh install: a lacking folder moves whole", {}, {},
       {"Quorvex.exe", "data/a.pak", "data/sub/b.pak"}, {"Quorvex.exe", "data/a.pak", "data/sub/b.pak"},
       {"Quorvex.exe", "data/a.pak", "data/sub/b.pak"},
       {"tree data -1 data/a.pak data/sub/b.pak", "place Quorvex.exe -1"}},
      {"a leftover in the staged folder: file by file", {}, {},
       {"data/a.pak"}, {"data/a.pak"}, {"data/a.pak", "data/old.tmp"},
       {"place data/a.pak -1"}},
      {"update: dropped file set aside first, replaced file after it",
       {"a", "old"}, {"a", "old", "saves/mine.sav"},
       {"a", "new"}, {"a", "new"}, {"a", "new"},
       {"remove old 0", "place a 1", "place new -1"}},
      {"a dropped file already gone is not set aside", {"a", "gone"}, {"a"},
       {"a"}, {"a"}, {"a"},
       {"place a 0"}},
      {"a path that only changes case is kept", {"Data/X.pak"}, {"Data/X.pak"},
       {"data/x.pak"}, {"data/x.pak"}, {"data/x.pak"},
       {"place data/x.pak 0"}},
      {"a file becomes a folder", {"mods"}, {"mods"},
       {"mods/m1.pak"}, {"mods/m1.pak"}, {"mods/m1.pak"},
       {"remove mods 0", "place mods/m1.pak -1"}},
      {"a folder of dropped files becomes a file", {"shape/inner.pak"}, {"shape/inner.pak"},
       {"shape"}, {"shape"}, {"shape"},
       {"remove shape/inner.pak 0", "folder shape 1", "place shape -1"}},
      {"a file installed intact needs no step", {"a", "b"}, {"a", "b"},
       {"a", "b"}, {"b"}, {"b"},
       {"place b 0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Manifest record = listing(c.installed_record);
    Journal journal;
    Failure error;
    ASSERT_TRUE(plan_apply(listing(c.release), c.installed_record.empty() ? nullptr : &record, c.staged,
                           picture(c.installed), picture(c.staging), journal, error))
        << error.message;
    EXPECT_EQ(steps_of(journal), c.want);
    EXPECT_FALSE(journal.committed);
  }
}

TEST(ApplyPlan, FolderInTheWayWithAPlayersFileStopsThePlan) {
  const Manifest record = listing({"shape/inner.pak"});
  Journal journal;
  Failure error;
  EXPECT_FALSE(plan_apply(listing({"shape"}), &record, {"shape"}, picture({"shape/inner.pak", "shape/mine.sav"}),
                          picture({"shape"}), journal, error));
  EXPECT_EQ(error.message,
            "cannot replace the folder shape with a file: it holds shape/mine.sav, which no release listed");
}

// A folder on another volume (here `drive`, and `deep/d2` on a third):
// every step there is far and names the topmost folder of its volume; a
// folder the installation lacks there is placed file by file, not moved
// whole; a release file inside the area's own folder is refused.
TEST(ApplyPlan, StepsOnAnotherVolumeAreFar) {
  TreeView installed = picture({"drive/a.pak", "drive/old.pak", "deep/d2/b.pak", "deep/c.pak", "x"});
  installed.far_area = [](const std::string& path) -> std::optional<std::string> {
    if (path.starts_with("drive/")) return std::string("drive");
    if (path.starts_with("deep/d2/")) return std::string("deep/d2");
    return std::nullopt;
  };
  const Manifest record = listing({"drive/a.pak", "drive/old.pak", "deep/d2/b.pak", "deep/c.pak", "x"});
  const std::vector<std::string> release = {"drive/a.pak", "drive/new/n1.pak", "drive/new/n2.pak", "deep/d2/b.pak",
                                            "deep/c.pak", "x", "fresh/f.pak"};
  const std::vector<std::string> staged = {"drive/a.pak", "drive/new/n1.pak", "drive/new/n2.pak", "deep/d2/b.pak",
                                           "deep/c.pak", "fresh/f.pak"};
  const TreeView staging = picture({staged.begin(), staged.end()});
  Journal journal;
  Failure error;
  ASSERT_TRUE(plan_apply(listing(release), &record, staged, installed, staging, journal, error)) << error.message;
  EXPECT_EQ(steps_of(journal), (std::vector<std::string>{
                                   "far-remove drive/old.pak 0 @drive",
                                   "tree fresh -1 fresh/f.pak",
                                   "far-place drive/a.pak 2 @drive",
                                   "far-place drive/new/n1.pak -1 @drive",
                                   "far-place drive/new/n2.pak -1 @drive",
                                   "far-place deep/d2/b.pak 5 @deep/d2",
                                   "place deep/c.pak 6",
                               }));

  Journal refused;
  EXPECT_FALSE(plan_apply(listing({"drive/.Quorvex-Update/x"}), nullptr, {"drive/.Quorvex-Update/x"}, installed,
                          picture({"drive/.Quorvex-Update/x"}), refused, error));
  EXPECT_EQ(error.kind, FailureKind::BadRelease);
  EXPECT_EQ(error.message,
            "cannot place drive/.Quorvex-Update/x: .quorvex-update is the update's own folder on that drive");
}

}  // namespace
}  // namespace qx::update
