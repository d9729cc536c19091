// Handing the job to a newer setup program: when a run may, where the
// fetched program is kept, the request it is started with, and the folder
// program's replacement, cut after every disk operation as a kill would.
#include <gtest/gtest.h>

#include <map>

#include "platform/file_ops.h"
#include "setup/command_line.h"
#include "setup/game_updater.h"
#include "setup/hand_over.h"
#include "setup/state.h"
#include "tests/support/temp_files.h"
#include "update/layout.h"

namespace qx::setup {
namespace {

namespace fs = std::filesystem;

// 64 characters, the length of a SHA-256 hex digest. It is used as the carried program's name, so
// paths end in it plus ".exe".
const std::string kSha(64, 'c');

// In these cases a hand-over is allowed only when a program is carried and its last field is above
// readable and at least release_compat. It is never allowed when this run was itself handed the
// job. A carried value of 1 with readable 1 is not newer, so it is refused.
TEST(HandOver, OnlyToAProgramThatReadsTheReleaseAndNeverTwice) {
  struct Case {
    const char* name;
    update::CarriedSetup setup;
    std::int64_t release_compat;
    std::int64_t readable;
    bool handed_over;
    bool may;
  };
  const Case cases[] = {
      {"newer program for a newer release", {kSha, 10, 5, 2}, 2, 1, false, true},
      {"release unreadable, program newer", {kSha, 10, 5, 3}, 0, 2, false, true},
      {"no program carried", {}, 2, 1, false, false},
      {"program no newer than this one", {kSha, 10, 5, 1}, 2, 1, false, false},
      {"program older than the release", {kSha, 10, 5, 2}, 3, 1, false, false},
      {"this run was handed the job", {kSha, 10, 5, 2}, 2, 1, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(may_hand_over(c.setup, c.release_compat, c.readable, c.handed_over), c.may);
  }
}

// With installed true and a non-empty game folder, the path is UpdateFolder's carried_setup, which
// is game/update/setup/<sha>.exe. Otherwise it is temp/quorvex-setup/<sha>.exe, and an empty temp
// in that case gives an empty path.
TEST(HandOver, KeptInTheGameFolderOnceInstalledElseInTemp) {
  const fs::path game = "C:/Games/Quorvex", temp = "C:/Temp";
  EXPECT_EQ(carried_setup_path(game, true, temp, kSha), update::UpdateFolder{game}.carried_setup(kSha));
  EXPECT_EQ(carried_setup_path(game, true, temp, kSha), game / "update" / "setup" / (kSha + ".exe"));
  EXPECT_EQ(carried_setup_path(game, false, temp, kSha), temp / "quorvex-setup" / (kSha + ".exe"));
  EXPECT_EQ(carried_setup_path({}, true, temp, kSha), temp / "quorvex-setup" / (kSha + ".exe"));
  EXPECT_EQ(carried_setup_path(game, false, {}, kSha), fs::path());
}

TEST(HandOver, TheSameRequestMarkedOnceAndReadBack) {
  // The new program reads exactly what the old one was asked, plus the mark.
  const std::vector<std::wstring> asked = {L"--silent", L"--repair", L"--dir", L"C:\\Games\\Quor vex\\"};
  // The mark goes at the end as "--handed-over" followed by the pid in decimal. A second call
  // replaces the old pair rather than adding another.
  std::vector<std::wstring> args = hand_over_arguments(asked, 4242);
  EXPECT_EQ(args, (std::vector<std::wstring>{L"--silent", L"--repair", L"--dir", L"C:\\Games\\Quor vex\\",
                                             L"--handed-over", L"4242"}));
  // An earlier mark is replaced, never doubled.
  EXPECT_EQ(hand_over_arguments(args, 7), (std::vector<std::wstring>{L"--silent", L"--repair", L"--dir",
                                                                     L"C:\\Games\\Quor vex\\", L"--handed-over",
                                                                     L"7"}));
  // The marked line must parse cleanly, or the new program would refuse the very request it was
  // handed.
  SetupState s;
  const CommandLine cl = parse_command_line(args, s);
  EXPECT_EQ(cl.error, "");
  EXPECT_EQ(s.handed_over_by, 4242u);
  EXPECT_EQ(s.action, MaintenanceAction::Repair);
  EXPECT_EQ(s.install_dir, fs::path(L"C:\\Games\\Quor vex\\"));
  // Unlike the uninstaller's relaunch line, every argument here is quoted, the option names
  // included.
  EXPECT_EQ(hand_over_command_line(L"C:\\T\\new.exe", {L"--silent"}, 9),
            L"\"C:\\T\\new.exe\" \"--silent\" \"--handed-over\" \"9\"");

  // A missing value, 0, trailing non-digits, a value above 4294967295 and an option in the value's
  // place are all refused alike. In each of these handed_over_by stays 0.
  for (const std::vector<std::wstring>& bad : {std::vector<std::wstring>{L"--handed-over"},
                                               {L"--handed-over", L"0"},
                                               {L"--handed-over", L"12x"},
                                               {L"--handed-over", L"99999999999"},
                                               {L"--handed-over", L"--silent"}}) {
    SetupState t;
    EXPECT_EQ(parse_command_line(bad, t).error,
              "--handed-over needs the process id of the setup program that started this one");
    EXPECT_EQ(t.handed_over_by, 0u);
  }
}

TEST(HandOver, TheUpdatersRequestKeepsTheGamesArgumentsTheGames) {
  // The game's own arguments after --relaunch stay exactly as given, even
  // ones that look like the updater's; the finished wait is not passed on.
  const std::wstring folder = (fs::current_path() / "Games" / "Quorvex").wstring();
  // The game's part after --relaunch repeats updater options on purpose, to show they are not
  // rewritten.
  const std::vector<std::wstring> asked = {L"--dir",      folder,           L"--apply", L"--wait-pid",
                                           L"1234",       L"--wait-seconds", L"60",      L"--window",
                                           L"--relaunch", L"--handed-over",  L"5",       L"--wait-pid"};
  const std::vector<std::wstring> args = hand_over_arguments(asked, 77);
  // The finished wait (--wait-pid 1234 --wait-seconds 60) is dropped. The new mark goes before
  // --relaunch so the updater reads it, and the game's "--handed-over 5 --wait-pid" stay after it
  // untouched.
  EXPECT_EQ(args, (std::vector<std::wstring>{L"--dir", folder, L"--apply", L"--window",
                                             L"--handed-over", L"77", L"--relaunch", L"--handed-over", L"5",
                                             L"--wait-pid"}));
  const UpdaterRequest r = parse_updater_command_line(args);
  EXPECT_EQ(r.error, "");
  EXPECT_EQ(r.job, UpdaterJob::Apply);
  EXPECT_EQ(r.handed_over_by, 77u);
  // No wait is left: the old program has already waited, so the new one must not wait for that pid
  // again.
  EXPECT_FALSE(r.wait);
  EXPECT_EQ(r.relaunch_args, (std::vector<std::wstring>{L"--handed-over", L"5", L"--wait-pid"}));
}

// The request is --dir and the folder, then --repair, --reinstall, or --clean in place of
// --reinstall when clean is set. After that come --no-desktop and --no-start-menu only when those
// are off, and --channel only when the name is not empty.
TEST(HandOver, TheWizardHandsOverWhatThePlayerChose) {
  const fs::path folder = L"C:\\Games\\Quorvex";
  struct Case {
    MaintenanceAction action;
    bool clean, desktop, start_menu;
    std::string channel;
    std::vector<std::wstring> want;
  };
  const std::wstring f = folder.wstring();
  const Case cases[] = {
      {MaintenanceAction::None, false, true, true, "", {L"--dir", f}},
      {MaintenanceAction::None, false, true, true, "beta-2.x", {L"--dir", f, L"--channel", L"beta-2.x"}},
      {MaintenanceAction::Repair, false, true, true, "", {L"--dir", f, L"--repair"}},
      {MaintenanceAction::Reinstall, false, false, true, "", {L"--dir", f, L"--reinstall", L"--no-desktop"}},
      {MaintenanceAction::Reinstall, true, true, false, "", {L"--dir", f, L"--clean", L"--no-start-menu"}},
  };
  for (const Case& c : cases) {
    // The action is passed as its int value, so the enum's numbering must match on both sides.
    const std::vector<std::wstring> got =
        wizard_request(folder, static_cast<int>(c.action), c.clean, c.desktop, c.start_menu, c.channel);
    EXPECT_EQ(got, c.want);
    // And the new program reads the same choices back.
    SetupState s;
    EXPECT_EQ(parse_command_line(got, s).error, "");
    EXPECT_EQ(s.channel, c.channel);
    EXPECT_EQ(s.action, c.action);
    EXPECT_EQ(s.clean_install, c.clean);
    EXPECT_EQ(s.desktop_shortcut, c.desktop);
    EXPECT_EQ(s.start_menu_shortcut, c.start_menu);
  }
}

// Unfreezes the disk in its destructor, so a failed assertion inside the sweep cannot leave later
// tests on a frozen disk.
struct DiskThaw {
  ~DiskThaw() { platform::freeze_disk_after(-1); }
};

// Every file below the folder, relative path -> content.
std::map<std::string, std::string> files_of(const fs::path& folder) {
  // Keys are generic relative paths such as "update/program.old", and only regular files are kept,
  // so empty folders left behind do not count.
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    if (e.is_regular_file()) out[e.path().lexically_relative(folder).generic_string()] = test::read_file(e.path());
  return out;
}

// For each n the disk freezes after n operations, imitating a kill. whole_at is the first n at
// which the replacement finished within its budget, and the sweep stops there.
TEST(FolderProgram, AKillAtAnyInstantLeavesTheOldOrTheNewProgram) {
  DiskThaw thaw;
  const std::string old_program = "MZ old setup", new_program = "MZ new setup, somewhat longer";
  std::int64_t whole_at = -1;
  for (std::int64_t n = 0; n < 40 && whole_at < 0; ++n) {
    SCOPED_TRACE("cut after " + std::to_string(n) + " operations");
    test::TempDir dir;
    const fs::path folder = dir.path();
    test::write_file(folder / "uninstall.exe", old_program);
    test::write_file(folder / "Quorvex.exe", "game");
    platform::freeze_disk_after(n);
    std::string error;
    const bool done = replace_folder_program(folder, L"uninstall.exe", new_program, error);
    const std::int64_t used = platform::disk_operations();
    platform::freeze_disk_after(-1);
    // Success alone is not enough: the count of operations used must also fit under the cut for
    // the run to count as whole.
    if (done && used <= n) whole_at = n;
    // The next start's recovery.
    recover_folder_program(folder, L"uninstall.exe");
    const std::string now = test::read_file(folder / "uninstall.exe");
    EXPECT_TRUE(now == old_program || now == new_program) << now;
    if (done) {
      // Once the replacement reports success, recovery must never bring the old program back.
      EXPECT_EQ(now, new_program);
    }
    // Nothing of the attempt stays beside it.
    EXPECT_EQ(files_of(folder), (std::map<std::string, std::string>{{"Quorvex.exe", "game"}, {"uninstall.exe", now}}));
  }
  // A value above 2 shows that cuts at 0, 1 and 2 operations all stopped the replacement partway,
  // so the sweep really tested half-done states.
  EXPECT_GT(whole_at, 2) << "the replacement never ran whole";
}

TEST(FolderProgram, ReplacesARunningProgramByRenamesAndFindsHalfDoneStates) {
  test::TempDir dir;
  const fs::path folder = dir.path();
  const update::UpdateFolder u{folder};
  // A first install: no program yet.
  std::string error;
  // With no program yet, the new one is placed directly and no program.next or program.old is left
  // in the update folder.
  ASSERT_TRUE(replace_folder_program(folder, L"uninstall.exe", "MZ one", error)) << error;
  EXPECT_EQ(test::read_file(folder / "uninstall.exe"), "MZ one");
  EXPECT_FALSE(fs::exists(u.program_next()));
  EXPECT_FALSE(fs::exists(u.program_old()));

  // States a kill leaves, and what the next start makes of them.
  struct Case {
    const char* name;
    std::map<std::string, std::string> before;  // names below the folder
    std::string want;                           // uninstall.exe afterwards; empty: none
  };
  // A whole program.next wins over program.old, while a .part file is always discarded. A program
  // already in place is kept, and with nothing whole anywhere no program is left, so want stays
  // empty.
  const Case cases[] = {
      {"moved aside, new one whole", {{"update/program.old", "old"}, {"update/program.next", "new"}}, "new"},
      {"moved aside, new one torn", {{"update/program.old", "old"}, {"update/program.next.part", "ne"}}, "old"},
      {"in place, old one left", {{"uninstall.exe", "new"}, {"update/program.old", "old"}}, "new"},
      {"in place, stale next", {{"uninstall.exe", "old"}, {"update/program.next", "new"}}, "old"},
      {"first install, new one whole", {{"update/program.next", "new"}}, "new"},
      {"first install, torn", {{"update/program.next.part", "n"}}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::TempDir d;
    for (const auto& [name, content] : c.before) test::write_file(d.path() / name, content);
    recover_folder_program(d.path(), L"uninstall.exe");
    std::map<std::string, std::string> want;
    if (!c.want.empty()) want["uninstall.exe"] = c.want;
    // Recovery must also remove every leftover update file, which is why the whole tree is
    // compared.
    EXPECT_EQ(files_of(d.path()), want);
  }
}

}  // namespace
}  // namespace qx::setup
