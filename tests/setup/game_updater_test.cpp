// The game's updater: its command line, the check's JSON line and exit codes.
#include <gtest/gtest.h>

#include <filesystem>

#include "setup/game_updater.h"
#include "setup/update_panel.h"

namespace qx::setup {
namespace {

// A folder that is absolute on the platform the test runs on.
const std::wstring kFolder = (std::filesystem::current_path() / "Games" / "Quorvex").wstring();

// Only a request for --check, --stage or --apply selects the updater, and the match is
// case-sensitive, as --Check shows. A job word counts only before --relaunch: in "--apply
// --relaunch --check" the --apply already selected it, while in "--relaunch --check" the --check
// belongs to the game.
TEST(GameUpdater, OnlyItsOwnJobsSelectIt) {
  const struct {
    std::vector<std::wstring> args;
    bool updater;
  } cases[] = {
      {{L"--check"}, true},
      {{L"--dir", kFolder, L"--stage"}, true},
      {{L"--apply", L"--relaunch", L"--check"}, true},
      // The game's own arguments after --relaunch are not the updater's.
      {{L"--relaunch", L"--check"}, false},
      {{L"--silent", L"--uninstall"}, false},
      {{L"--Check"}, false},
      {{}, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_updater_command_line(c.args), c.updater) << c.args.size();
}

// Each case starts from an Expect holding the defaults of an untouched request and changes only
// the fields it names, so every other field is checked against its default. A refusal does not
// undo what was already read: "--check --dir Games" keeps both the job and the folder beside the
// error.
TEST(GameUpdater, CommandLineTable) {
  struct Expect {
    UpdaterJob job = UpdaterJob::None;
    std::wstring folder;
    // Zero is the rate of a request that has no --rate-limit. "500K" gives 500 * 1024 bytes and
    // "1M" gives 1 << 20.
    std::uint64_t rate = 0;
    bool wait = false;
    std::uint32_t pid = 0;
    // The wait length keeps this default even when --wait-pid is absent, so every case that names
    // no seconds compares against it.
    int seconds = kDefaultWaitSeconds;
    bool relaunch = false;
    std::vector<std::wstring> relaunch_args;
    bool window = false;
    std::string error;
  };
  struct Case {
    std::vector<std::wstring> args;
    void (*expect)(Expect&);
  };
  const Case cases[] = {
      {{L"--check"}, [](Expect& e) { e.job = UpdaterJob::Check; }},
      {{L"--check", L"--dir", kFolder}, [](Expect& e) { e.job = UpdaterJob::Check; e.folder = kFolder; }},
      {{L"--check", L"--dir", L"Games"},
       [](Expect& e) { e.job = UpdaterJob::Check; e.folder = L"Games"; e.error = "the game folder must be a full path: Games"; }},
      {{L"--check", L"--dir"}, [](Expect& e) { e.job = UpdaterJob::Check; e.error = "--dir needs a folder after it"; }},
      {{L"--stage", L"--rate-limit", L"500K"}, [](Expect& e) { e.job = UpdaterJob::Stage; e.rate = 500 * 1024; }},
      {{L"--stage", L"--rate-limit", L"fast"},
       [](Expect& e) {
         // An unreadable rate still leaves the job set to Stage, and the rate stays 0.
         e.job = UpdaterJob::Stage;
         e.error = "the rate limit must be a number of bytes per second, such as 500K or 2M: fast";
       }},
      {{L"--stage", L"--rate-limit"},
       [](Expect& e) { e.job = UpdaterJob::Stage; e.error = "--rate-limit needs a rate after it, such as 500K"; }},
      {{L"--check", L"--rate-limit", L"1M"},
       [](Expect& e) { e.job = UpdaterJob::Check; e.rate = 1 << 20; e.error = "--rate-limit goes with --stage or --apply"; }},
      {{L"--apply"}, [](Expect& e) { e.job = UpdaterJob::Apply; }},
      {{L"--apply", L"--wait-pid", L"4242", L"--wait-seconds", L"5"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.wait = true; e.pid = 4242; e.seconds = 5; }},
      {{L"--apply", L"--wait-pid", L"4294967295"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.wait = true; e.pid = 4294967295u; }},
      {{L"--apply", L"--wait-pid", L"4294967296"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.error = "--wait-pid needs the game's process id after it"; }},
      {{L"--apply", L"--wait-pid", L"0"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.error = "--wait-pid needs the game's process id after it"; }},
      {{L"--apply", L"--wait-pid", L"--window"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.window = true; e.error = "--wait-pid needs the game's process id after it"; }},
      {{L"--apply", L"--wait-pid", L"7", L"--wait-seconds", L"3601"},
       [](Expect& e) {
         // 3601 is one past the accepted 1 to 3600 range. The wait and the pid are still recorded,
         // while the seconds keep their default.
         e.job = UpdaterJob::Apply; e.wait = true; e.pid = 7;
         e.error = "--wait-seconds needs a number of seconds from 1 to 3600 after it";
       }},
      {{L"--apply", L"--wait-seconds", L"5"},
       [](Expect& e) { e.job = UpdaterJob::Apply; e.seconds = 5; e.error = "--wait-seconds goes with --wait-pid"; }},
      // Everything after --relaunch is the game's, options of ours included, unchanged.
      {{L"--apply", L"--wait-pid", L"9", L"--window", L"--relaunch", L"--fullscreen", L"--dir", L"", L"a b"},
       [](Expect& e) {
         // Everything after --relaunch is passed on as given: the --dir here does not set the
         // folder, and the empty argument survives.
         e.job = UpdaterJob::Apply; e.wait = true; e.pid = 9; e.window = true; e.relaunch = true;
         e.relaunch_args = {L"--fullscreen", L"--dir", L"", L"a b"};
       }},
      {{L"--apply", L"--relaunch"}, [](Expect& e) { e.job = UpdaterJob::Apply; e.relaunch = true; }},
      {{L"--check", L"--relaunch", L"x"},
       [](Expect& e) { e.job = UpdaterJob::Check; e.relaunch = true; e.relaunch_args = {L"x"}; e.error = "--relaunch goes with --apply"; }},
      {{L"--stage", L"--window"}, [](Expect& e) { e.job = UpdaterJob::Stage; e.window = true; e.error = "--window goes with --apply"; }},
      {{L"--check", L"--stage"}, [](Expect& e) { e.job = UpdaterJob::Stage; e.error = "--check, --stage and --apply go one at a time"; }},
      {{L"--check", L"--check"}, [](Expect& e) { e.job = UpdaterJob::Check; }},
      {{L"--check", L"--silent"}, [](Expect& e) { e.job = UpdaterJob::Check; e.error = "unknown option: --silent"; }},
      {{L"--window"}, [](Expect& e) { e.window = true; e.error = "--check, --stage or --apply is missing"; }},
  };
  for (const Case& c : cases) {
    Expect want;
    c.expect(want);
    // The request is parsed from the wide arguments without a SetupState, unlike the setup
    // program's own parse.
    const UpdaterRequest got = parse_updater_command_line(c.args);
    std::string line;
    // Each argument is narrowed through std::filesystem::path only for the trace text.
    for (const std::wstring& a : c.args) line += std::filesystem::path(a).string() + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(got.job, want.job);
    EXPECT_EQ(got.folder, want.folder);
    EXPECT_EQ(got.rate_limit, want.rate);
    EXPECT_EQ(got.wait, want.wait);
    EXPECT_EQ(got.wait_pid, want.pid);
    EXPECT_EQ(got.wait_seconds, want.seconds);
    EXPECT_EQ(got.relaunch, want.relaunch);
    EXPECT_EQ(got.relaunch_args, want.relaunch_args);
    EXPECT_EQ(got.window, want.window);
    EXPECT_EQ(got.error, want.error);
  }
}

// A version is offered only when update_available is set, latest_version is not empty and it is
// newer part by part as numbers. So "1.0.10" beats "1.0.9", while an equal or lower version gives
// no offer.
TEST(GameUpdater, OfferedOnlyWhenNewer) {
  // The answer is reused, but each case overwrites both fields it reads, so nothing carries over
  // from the case before.
  UpdateAnswer answer;
  answer.update_available = true;
  const struct {
    bool available;
    std::string latest, installed;
    bool offered;
  } cases[] = {
      {true, "1.0.1", "1.0.0", true},
      {true, "1.0.10", "1.0.9", true},  // numbers, not text
      {true, "1.0.0", "1.0.0", false},
      {true, "0.9.9", "1.0.0", false},  // a service that went back never downgrades
      {false, "1.0.1", "1.0.0", false},
      {true, "", "1.0.0", false},
  };
  for (const auto& c : cases) {
    answer.update_available = c.available;
    answer.latest_version = c.latest;
    EXPECT_EQ(offers_newer(answer, c.installed), c.offered) << c.latest << " over " << c.installed;
  }
  // Only the text "critical" makes an update required here; "none" and the empty text do not.
  EXPECT_TRUE(is_required("critical"));
  EXPECT_FALSE(is_required("none"));
  EXPECT_FALSE(is_required(""));  // an answer without the member
}

// The fifth field of the report decides whether download_bytes is written: false gives null even
// though the count is 0, and true writes 0 as 0. An empty offered or kind is written as null. The
// exit code is kUpdaterDone with no offer, kUpdaterOffered for an optional one and
// kUpdaterRequired when required is set.
TEST(GameUpdater, CheckLineAndExitCode) {
  const struct {
    CheckReport report;
    std::string json;
    int code;
  } cases[] = {
      {{"1.0.0", "", "", false, false, 0, false},
       "{\"installed\":\"1.0.0\",\"offered\":null,\"kind\":null,\"required\":false,\"download_bytes\":null,"
       "\"needs_newer_setup\":false}\n",
       kUpdaterDone},
      {{"1.0.0", "1.0.1", "optional", false, true, 123456789012, false},
       "{\"installed\":\"1.0.0\",\"offered\":\"1.0.1\",\"kind\":\"optional\",\"required\":false,"
       "\"download_bytes\":123456789012,\"needs_newer_setup\":false}\n",
       kUpdaterOffered},
      {{"1.0.0", "1.0.1", "critical", true, true, 0, false},
       "{\"installed\":\"1.0.0\",\"offered\":\"1.0.1\",\"kind\":\"critical\",\"required\":true,"
       "\"download_bytes\":0,\"needs_newer_setup\":false}\n",
       kUpdaterRequired},
      // A release this program cannot read: its size is not known here.
      {{"1.0.0", "2.0.0", "", true, false, 0, true},
       "{\"installed\":\"1.0.0\",\"offered\":\"2.0.0\",\"kind\":null,\"required\":true,\"download_bytes\":null,"
       "\"needs_newer_setup\":true}\n",
       kUpdaterRequired},
      // Texts from a record are written as JSON strings whatever they hold.
      {{"1\"0\\\n", "", "", false, false, 0, false},
       "{\"installed\":\"1\\\"0\\\\\\u000a\",\"offered\":null,\"kind\":null,\"required\":false,"
       "\"download_bytes\":null,\"needs_newer_setup\":false}\n",
       kUpdaterDone},
  };
  // The JSON line must end in exactly one newline; the trace shows the expected line when the exit
  // code differs.
  for (const auto& c : cases) {
    EXPECT_EQ(check_json(c.report), c.json);
    EXPECT_EQ(check_exit_code(c.report), c.code) << c.json;
  }
}

// The message names the process id and the number of seconds waited, and states that nothing was
// changed.
TEST(GameUpdater, WaitTimeoutSaysNothingChanged) {
  EXPECT_EQ(wait_timeout_message(4242, 5), "the game (process 4242) did not end within 5 s; nothing was changed");
}

// The panel: the download fills nine tenths of the bar, placing the rest;
// a wait with no measure moves instead of filling.
TEST(GameUpdater, PanelStepsFillTheBarForward) {
  // Downloading 50 of 100 bytes gives 50 / 100 * 0.9 = 0.45, and 150 of 100 is held at 0.9. A
  // total of 0 has no measure, so the bar moves at 0. Placing starts at 0.9 and moves, while
  // Starting and Failed show a full bar.
  const struct {
    PanelStatus status;
    TextId line;
    double fraction;
    bool moving, failed;
  } cases[] = {
      {{PanelStep::Waiting, 0, 0}, TextId::UpdateWaitingForGame, 0, true, false},
      {{PanelStep::Downloading, 0, 0}, TextId::UpdateDownloading, 0, true, false},
      {{PanelStep::Downloading, 50, 100}, TextId::UpdateDownloading, 0.45, false, false},
      {{PanelStep::Downloading, 150, 100}, TextId::UpdateDownloading, 0.9, false, false},  // never past its share
      {{PanelStep::Placing, 0, 0}, TextId::PhasePlacing, 0.9, true, false},
      {{PanelStep::Starting, 0, 0}, TextId::UpdateStartingGame, 1.0, false, false},
      {{PanelStep::Failed, 0, 0}, TextId::UpdateFailedKeepsGame, 1.0, false, true},
  };
  // EXPECT_DOUBLE_EQ tolerates the rounding in products such as 0.5 * 0.9.
  for (const auto& c : cases) {
    const PanelView v = panel_view(c.status);
    EXPECT_EQ(v.line, c.line);
    EXPECT_DOUBLE_EQ(v.fraction, c.fraction);
    EXPECT_EQ(v.moving, c.moving);
    EXPECT_EQ(v.failed, c.failed);
  }
}

}  // namespace
}  // namespace qx::setup
