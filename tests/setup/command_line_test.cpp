// The command-line grammar and the choice of mode.
#include <gtest/gtest.h>

#include "setup/command_line.h"
#include "setup/game_updater.h"

namespace qx::setup {
namespace {

struct Options {
  std::filesystem::path install_dir = L"DEFAULT";
  bool desktop = true, start_menu = true, uninstall = false, remove_data = false, silent = false;
  MaintenanceAction action = MaintenanceAction::None;
  bool clean = false, from_temp = false;
  std::wstring screenshots;
  std::string error;  // the refusal, empty when the line is usable
  std::string channel;
};

Options scan(const std::vector<std::wstring>& args) {
  SetupState s;
  s.install_dir = L"DEFAULT";
  const CommandLine cl = parse_command_line(args, s);
  return {s.install_dir, s.desktop_shortcut, s.start_menu_shortcut, s.uninstall_mode, s.remove_data,
          s.silent, s.action, s.clean_install, cl.from_temp, cl.screenshot_dir, cl.error, s.channel};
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
      // Case matters: another spelling is an unknown option, refused.
      {{L"/s"}, [](Options& o) { o.error = "unknown option: /s"; }},
      {{L"--Silent"}, [](Options& o) { o.error = "unknown option: --Silent"; }},
      {{L"--dir", L"C:\\Games\\Q"}, [](Options& o) { o.install_dir = L"C:\\Games\\Q"; }},
      {{L"--dir"}, [](Options& o) { o.error = "--dir needs a folder after it"; }},
      // An option where the folder should be: the folder is missing, the option still counts.
      {{L"--dir", L"--silent"}, [](Options& o) { o.silent = true; o.error = "--dir needs a folder after it"; }},
      {{L"--dir", L""}, [](Options& o) { o.error = "--dir needs a folder after it"; }},
      {{L"/D=C:\\X Y\\"}, [](Options& o) { o.install_dir = L"C:\\X Y\\"; }},  // unchanged, no trimming
      {{L"/D="}, [](Options& o) { o.error = "/D= needs a folder right after the equals sign"; }},
      {{L"/d=C:\\X"}, [](Options& o) { o.error = "unknown option: /d=C:\\X"; }},   // upper case only
      {{L"x/D=C:\\X"}, [](Options& o) { o.error = "unknown option: x/D=C:\\X"; }},  // only at the start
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
      {{L"--screenshots"}, [](Options& o) { o.error = "--screenshots needs a folder after it"; }},
      // The mistyped uninstall must not let an install go ahead; the first refusal is reported.
      {{L"--silent", L"--unistall"}, [](Options& o) { o.silent = true; o.error = "unknown option: --unistall"; }},
      {{L"--bogus", L"-S", L""}, [](Options& o) { o.error = "unknown option: --bogus"; }},
      {{L"--uninstall", L"C:\\Games"}, [](Options& o) { o.uninstall = true; o.error = "unknown option: C:\\Games"; }},
      {{L"--channel", L"beta"}, [](Options& o) { o.channel = "beta"; }},
      {{L"--channel", L"beta", L"--channel", L"qa-2"}, [](Options& o) { o.channel = "qa-2"; }},
      {{L"--channel"}, [](Options& o) { o.error = "--channel needs a channel's name after it, such as beta"; }},
      {{L"--channel", L"--silent"},
       [](Options& o) {
         o.silent = true;
         o.error = "--channel needs a channel's name after it, such as beta";
       }},
      // A name the service would never know is refused before anything runs.
      {{L"--channel", L"../beta"},
       [](Options& o) { o.error = "bad channel: \"../beta\" (letters, digits, '-' and '.', at most 32)"; }},
      {{L"--channel", L"be ta"},
       [](Options& o) { o.error = "bad channel: \"be ta\" (letters, digits, '-' and '.', at most 32)"; }},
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
    EXPECT_EQ(got.error, want.error);
    EXPECT_EQ(got.channel, want.channel);
  }
}

TEST(CommandLine, RefusedLineOrHelpRunsOnlyTheUsage) {
  const struct {
    std::vector<std::wstring> args;
    bool named_uninstaller;
    Mode mode;
  } cases[] = {
      {{L"--silent", L"--unistall"}, false, Mode::Usage},
      {{L"--dir"}, true, Mode::Usage},  // not even the uninstaller's relaunch
      {{L"--help"}, false, Mode::Usage},
      {{L"/?", L"--silent"}, false, Mode::Usage},
      {{L"--silent", L"--dir", L"C:\\Q"}, false, Mode::Silent},
  };
  for (const auto& c : cases) {
    SetupState s;
    const CommandLine cl = parse_command_line(c.args, s);
    EXPECT_EQ(choose_mode(c.named_uninstaller, cl, s), c.mode) << c.args.size();
  }
  const std::string usage = usage_text();
  for (const char* option : {"--silent", "--dir", "/D=", "--no-desktop", "--no-start-menu", "--repair", "--reinstall",
                             "--clean", "--uninstall", "--remove-data", "--screenshots", "--help", "--check", "--stage",
                             "--apply", "--wait-pid", "--wait-seconds", "--window", "--relaunch", "--rate-limit"})
    EXPECT_NE(usage.find(option), std::string::npos) << option;
  EXPECT_EQ(usage.back(), '\n');
}

TEST(CommandLine, SilentFolderMustBeAFullPath) {
  const std::filesystem::path absolute = std::filesystem::current_path() / "Games" / "Quorvex";
  EXPECT_EQ(silent_folder_error(absolute), "");
  EXPECT_EQ(silent_folder_error({}), "no install folder: give one with --dir");
  for (const char* relative : {"RelGame", "../Other", "Games/Quorvex"})
    EXPECT_EQ(silent_folder_error(relative),
              std::string("the install folder must be a full path, such as C:\\Games\\Quorvex: ") + relative);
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

// The splitting rules of CommandLineToArgvW for every argument after the
// program name, as documented: 2n backslashes + quote give n backslashes and
// toggle quoting, 2n+1 backslashes + quote give n backslashes and a quote,
// backslashes elsewhere are literal, "" inside quotes is a literal quote.
std::vector<std::wstring> split_arguments(std::wstring_view line) {
  std::vector<std::wstring> args;
  std::size_t i = 0;
  while (true) {
    while (i < line.size() && (line[i] == L' ' || line[i] == L'\t')) ++i;
    if (i >= line.size()) break;
    std::wstring arg;
    bool quoted = false;
    while (i < line.size() && (quoted || (line[i] != L' ' && line[i] != L'\t'))) {
      if (line[i] == L'\\') {
        std::size_t n = 0;
        while (i < line.size() && line[i] == L'\\') ++n, ++i;
        if (i < line.size() && line[i] == L'"') {
          arg.append(n / 2, L'\\');
          if (n % 2) {
            arg += L'"';
            ++i;
          }
        } else {
          arg.append(n, L'\\');
        }
      } else if (line[i] == L'"') {
        if (quoted && i + 1 < line.size() && line[i + 1] == L'"') {
          arg += L'"';
          i += 2;
        } else {
          quoted = !quoted;
          ++i;
        }
      } else {
        arg += line[i++];
      }
    }
    args.push_back(arg);
  }
  return args;
}

// The table is shared with the Wine test that splits with the real function.
TEST(CommandLine, QuotedArgumentsSplitBackUnchanged) {
  const struct {
    std::wstring argument, quoted;
  } cases[] = {
      {L"Q:\\", L"\"Q:\\\\\""},  // a drive root: the backslash before the closing quote doubled
      {L"C:\\Games\\Quorvex", L"\"C:\\Games\\Quorvex\""},  // inner backslashes stay single
      {L"C:\\Program Files\\Q", L"\"C:\\Program Files\\Q\""},
      {L"D:\\a\\\\", L"\"D:\\a\\\\\\\\\""},
      {L"", L"\"\""},
      {L"say \"hi\"", L"\"say \\\"hi\\\"\""},
      {L"a\\\"b", L"\"a\\\\\\\"b\""},  // backslash then quote: 2n+1 backslashes
      {L"100% & ^x", L"\"100% & ^x\""},
      {L"\t", L"\"\t\""},
  };
  for (const auto& c : cases) {
    const std::wstring quoted = quote_argument(c.argument);
    EXPECT_EQ(quoted, c.quoted) << std::string(c.argument.begin(), c.argument.end());
    const std::vector<std::wstring> split = split_arguments(L"--dir " + quoted + L" --silent");
    ASSERT_EQ(split.size(), 3u) << std::string(quoted.begin(), quoted.end());
    EXPECT_EQ(split[1], c.argument);
    EXPECT_EQ(split[2], L"--silent");
  }
}

TEST(CommandLine, RelaunchForwardsOnlyRemoveDataAndSilent) {
  EXPECT_EQ(relaunch_command_line(L"T\\qx-uninstall-7.exe", L"C:\\Q", {L"--remove-data", L"/S", L"--dir", L"x"}),
            L"\"T\\qx-uninstall-7.exe\" --uninstall --from-temp --dir \"C:\\Q\" --remove-data");
  EXPECT_EQ(relaunch_command_line(L"c.exe", L"D", {L"--silent", L"--clean", L"--silent"}),
            L"\"c.exe\" --uninstall --from-temp --dir \"D\" --silent --silent");
  // A drive root stays one argument and --silent still arrives.
  const std::wstring root = relaunch_command_line(L"T\\c.exe", L"Q:\\", {L"--silent"});
  EXPECT_EQ(root, L"\"T\\c.exe\" --uninstall --from-temp --dir \"Q:\\\\\" --silent");
  const std::vector<std::wstring> split = split_arguments(root.substr(root.find(L"--uninstall")));
  EXPECT_EQ(split, (std::vector<std::wstring>{L"--uninstall", L"--from-temp", L"--dir", L"Q:\\", L"--silent"}));
  EXPECT_EQ(relaunch_copy_name(4242), L"qx-uninstall-4242.exe");
}

TEST(CommandLine, SelfDeletionNamesOnlyTheCopyInItsOwnFolder) {
  const std::filesystem::path folder = std::filesystem::path(L"C:") / L"Users" / L"100%PATH% & x" / L"Temp";
  const SelfDeletion d = self_deletion(folder / L"qx-uninstall-42.exe");
  EXPECT_EQ(d.command, L"cmd.exe /d /c ping -n 3 127.0.0.1 >nul & del /f /q \"qx-uninstall-42.exe\"");
  EXPECT_EQ(d.working_folder, folder.wstring());  // given to the process, never to cmd's line
  // A name cmd would expand, or nothing to name, starts nothing.
  for (const wchar_t* name : {L"a%OS%.exe", L"b!x!.exe", L""})
    EXPECT_EQ(self_deletion(folder / name).command, L"") << std::filesystem::path(name).string();
  EXPECT_EQ(self_deletion(L"bare.exe").command, L"");
}

// The game started again after an update gets its arguments back unchanged.
TEST(CommandLine, GameRelaunchKeepsEveryArgument) {
  const std::vector<std::wstring> args = {L"--level", L"C:\\Saves\\", L"", L"say \"hi\"", L"100% & ^x", L"a\\\"b"};
  const std::wstring line = relaunch_command(L"C:\\Games\\Quorvex\\Quorvex.exe", args);
  ASSERT_TRUE(line.starts_with(L"\"C:\\Games\\Quorvex\\Quorvex.exe\" "));
  EXPECT_EQ(split_arguments(line.substr(line.find(L"\" ") + 2)), args);
  EXPECT_EQ(relaunch_command(L"Q.exe", {}), L"\"Q.exe\"");
}

}  // namespace
}  // namespace qx::setup
