// The command-line grammar and the choice of mode.
#include <gtest/gtest.h>

#include "setup/command_line.h"

namespace qx::setup {
namespace {

struct Options {
  std::filesystem::path install_dir = L"DEFAULT";
  bool desktop = true, start_menu = true, uninstall = false, remove_data = false, silent = false;
  MaintenanceAction action = MaintenanceAction::None;
  bool clean = false, from_temp = false;
  std::wstring screenshots;
};

Options scan(const std::vector<std::wstring>& args) {
  SetupState s;
  s.install_dir = L"DEFAULT";
  const CommandLine cl = parse_command_line(args, s);
  return {s.install_dir, s.desktop_shortcut, s.start_menu_shortcut, s.uninstall_mode, s.remove_data,
          s.silent, s.action, s.clean_install, cl.from_temp, cl.screenshot_dir};
}

TEST(CommandLine, EachOptionAndItsEdgeCases) {
  struct Case {
    std::vector<std::wstring> args;
    void (*expect)(Options&);
  };
  const Case cases[] = {
      {{}, [](Options&) {}},
      {{L"--silent"}, [](Options& o) { o.silent = true; }},
      {{L"/S"}, [](Options& o) { o.silent = true; }},
      {{L"/s"}, [](Options&) {}},         // case matters
      {{L"--Silent"}, [](Options&) {}},   // case matters
      {{L"--dir", L"C:\\Games\\Q"}, [](Options& o) { o.install_dir = L"C:\\Games\\Q"; }},
      {{L"--dir"}, [](Options&) {}},      // last argument: ignored
      {{L"--dir", L"--silent"}, [](Options& o) { o.install_dir = L"--silent"; }},  // taken as the folder
      {{L"/D=C:\\X Y\\"}, [](Options& o) { o.install_dir = L"C:\\X Y\\"; }},  // unchanged, no trimming
      {{L"/D="}, [](Options& o) { o.install_dir = L""; }},
      {{L"/d=C:\\X"}, [](Options&) {}},   // upper case only
      {{L"x/D=C:\\X"}, [](Options&) {}},  // only at the start
      {{L"--no-desktop"}, [](Options& o) { o.desktop = false; }},
      {{L"--no-start-menu"}, [](Options& o) { o.start_menu = false; }},
      {{L"--uninstall"}, [](Options& o) { o.uninstall = true; }},
      {{L"--remove-data"}, [](Options& o) { o.remove_data = true; }},
      {{L"--repair"}, [](Options& o) { o.action = MaintenanceAction::Repair; }},
      {{L"--reinstall"}, [](Options& o) { o.action = MaintenanceAction::Reinstall; }},
      {{L"--clean"}, [](Options& o) { o.action = MaintenanceAction::Reinstall; o.clean = true; }},
      // Later wins field by field: a plain repair with clean_install still set.
      {{L"--clean", L"--repair"}, [](Options& o) { o.action = MaintenanceAction::Repair; o.clean = true; }},
      {{L"--dir", L"A", L"/D=B"}, [](Options& o) { o.install_dir = L"B"; }},
      {{L"--from-temp"}, [](Options& o) { o.from_temp = true; }},
      {{L"--screenshots", L"out"}, [](Options& o) { o.screenshots = L"out"; }},
      {{L"--screenshots"}, [](Options&) {}},
      {{L"--bogus", L"-S", L""}, [](Options&) {}},
  };
  for (const Case& c : cases) {
    Options want;
    c.expect(want);
    const Options got = scan(c.args);
    std::wstring joined;
    for (const auto& a : c.args) joined += L"[" + a + L"]";
    SCOPED_TRACE(std::string(joined.begin(), joined.end()));
    EXPECT_EQ(got.install_dir, want.install_dir);
    EXPECT_EQ(got.desktop, want.desktop);
    EXPECT_EQ(got.start_menu, want.start_menu);
    EXPECT_EQ(got.uninstall, want.uninstall);
    EXPECT_EQ(got.remove_data, want.remove_data);
    EXPECT_EQ(got.silent, want.silent);
    EXPECT_EQ(got.action, want.action);
    EXPECT_EQ(got.clean, want.clean);
    EXPECT_EQ(got.from_temp, want.from_temp);
    EXPECT_EQ(got.screenshots, want.screenshots);
  }
}

TEST(CommandLine, ModeChoice) {
  SetupState s;
  CommandLine cl;
  EXPECT_EQ(choose_mode(false, cl, s), Mode::Wizard);
  EXPECT_EQ(choose_mode(true, cl, s), Mode::Relaunch);
  cl.from_temp = true;
  EXPECT_EQ(choose_mode(true, cl, s), Mode::Wizard);  // the copy itself does not relaunch
  s.silent = true;
  EXPECT_EQ(choose_mode(false, cl, s), Mode::Silent);
  cl.screenshot_dir = L"out";
  EXPECT_EQ(choose_mode(false, cl, s), Mode::Screenshots);  // screenshots win over --silent
  s.uninstall_mode = true;                                 // --uninstall alone never relaunches
  cl = {};
  EXPECT_EQ(choose_mode(false, cl, s), Mode::Silent);
}

TEST(CommandLine, UninstallerName) {
  EXPECT_TRUE(is_uninstaller_name(L"C:/Games/Quorvex/uninstall.exe"));
  EXPECT_TRUE(is_uninstaller_name(L"UNINSTALL.EXE"));
  EXPECT_FALSE(is_uninstaller_name(L"uninstall.exe.bak"));
  EXPECT_FALSE(is_uninstaller_name(L"quorvex-setup.exe"));
}

TEST(CommandLine, RelaunchForwardsOnlyRemoveDataAndSilent) {
  EXPECT_EQ(relaunch_command_line(L"T\\qx-uninstall-7.exe", L"C:\\Q", {L"--remove-data", L"/S", L"--dir", L"x"}),
            L"\"T\\qx-uninstall-7.exe\" --uninstall --from-temp --dir \"C:\\Q\" --remove-data");
  EXPECT_EQ(relaunch_command_line(L"c.exe", L"D", {L"--silent", L"--clean", L"--silent"}),
            L"\"c.exe\" --uninstall --from-temp --dir \"D\" --silent --silent");
  EXPECT_EQ(relaunch_copy_name(4242), L"qx-uninstall-4242.exe");
}

TEST(CommandLine, SelfDeletion) {
  EXPECT_EQ(self_delete_command_line(L"T\\c.exe", false, L"D", true),
            L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"T\\c.exe\"");
  EXPECT_EQ(self_delete_command_line(L"T\\c.exe", true, L"D", false),
            L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"T\\c.exe\" & rmdir \"D\"");
  const std::wstring u = (std::filesystem::path(L"D") / L"uninstall.exe").wstring();
  EXPECT_EQ(self_delete_command_line(L"T\\c.exe", true, L"D", true),
            L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"T\\c.exe\" & del /f /q \"" + u +
                L"\" & rmdir \"D\"");
}

}  // namespace
}  // namespace qx::setup
