// The wizard's pure decisions: size and time texts, speed, status lines,
// button states, the reaction to worker messages, hit testing, placement,
// font slots and the screenshot plan.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <vector>

#include "setup/format.h"
#include "setup/install_plan.h"
#include "setup/font_slots.h"
#include "setup/hit_testing.h"
#include "setup/layout_report.h"
#include "setup/page_logic.h"
#include "setup/window_placement.h"
#include "setup/screenshot_plan.h"

namespace qx::setup {
namespace {

TEST(SizeText, DecimalUnitsByFirstMatchingRule) {
  struct Case {
    std::uint64_t bytes;
    const wchar_t* expected;
  } cases[] = {
      {0, L"0 KB"},
      {999, L"1.0 KB"},
      {499, L"0.5 KB"},
      {49, L"0 KB"},
      {9'949, L"9.9 KB"},
      {9'950, L"10 KB"},  // the unit's figure as rounded: never "10.0"
      {999'999, L"1000 KB"},
      {1'000'000, L"1.0 MB"},
      {1'490'000, L"1.5 MB"},
      {2'000'000, L"2.0 MB"},
      {9'960'000, L"10 MB"},
      {10'000'000, L"10 MB"},
      {999'999'999, L"1000 MB"},
      {1'000'000'000, L"1.00 GB"},
      {2'610'000'000, L"2.61 GB"},
      {99'999'999'999, L"100.00 GB"},
      {100'000'000'000, L"100 GB"},
      {118'000'000'000, L"118 GB"},
      {18'400'000, L"18 MB"},
  };
  for (const Case& c : cases) EXPECT_EQ(size_text(c.bytes), c.expected) << c.bytes;
  // Each language's decimal separator.
  EXPECT_EQ(size_text(2'400'000, L','), L"2,4 MB");
  EXPECT_EQ(size_text(2'610'000'000, L','), L"2,61 GB");
  EXPECT_EQ(size_text(18'400'000, L','), L"18 MB");
}

TEST(CountText, ThousandsGroupedWithTheLanguagesSeparator) {
  EXPECT_EQ(count_text(0), L"0");
  EXPECT_EQ(count_text(999), L"999");
  EXPECT_EQ(count_text(3'400), L"3,400");
  EXPECT_EQ(count_text(1'234'567, L'.'), L"1.234.567");
  EXPECT_EQ(count_text(100'000, L'.'), L"100.000");
}

TEST(TimeLeft, MinutesFromNinetySecondsRoundedHalfAway) {
  struct Case {
    double seconds_left;
    bool minutes;
    int value;
  } cases[] = {
      {89, false, 89}, {90, true, 2}, {0.3, false, 1}, {149, true, 2}, {150, true, 3}, {89.5, false, 90},
  };
  const double speed = 1'000'000;
  for (const Case& c : cases) {
    const std::uint64_t total = 10'000'000'000ull;
    const auto t = time_left(speed, total - static_cast<std::uint64_t>(c.seconds_left * speed), total);
    ASSERT_TRUE(t.has_value()) << c.seconds_left;
    EXPECT_EQ(t->minutes, c.minutes) << c.seconds_left;
    EXPECT_EQ(t->value, c.value) << c.seconds_left;
  }
  EXPECT_FALSE(time_left(1000, 0, 100).has_value());        // too slow to say
  EXPECT_FALSE(time_left(50'000, 100, 100).has_value());    // nothing left
  EXPECT_FALSE(time_left(-5'000, 10, 100).has_value());
}

TEST(SpeedSamples, TrimmedToFourSecondsButNeverBelowTwo) {
  SpeedSamples s;
  add_speed_sample(s, 0.0, 0);
  add_speed_sample(s, 10.0, 1000);
  EXPECT_EQ(s.size(), 2u);  // old, but two are always kept
  add_speed_sample(s, 11.0, 3000);
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s.front().first, 10.0);
  EXPECT_DOUBLE_EQ(speed_from_samples(s), 2000.0);
  add_speed_sample(s, 14.0, 9000);
  EXPECT_EQ(s.size(), 3u);  // 10.0 is exactly 4 s old: kept
  SpeedSamples close = {{1.0, 0}, {1.4, 1'000'000}};
  EXPECT_EQ(speed_from_samples(close), 0.0);
  EXPECT_EQ(speed_from_samples(SpeedSamples{{1.0, 5}}), 0.0);
}

class WelcomeStatusTest : public ::testing::Test {
 protected:
  SetupState s;
  void SetUp() override {
    s.shown.release_ready = true;
    s.shown.install_bytes = 1'000'000'000;
    s.free_bytes = 50'000'000'000;
  }
};

TEST_F(WelcomeStatusTest, Precedence) {
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  EXPECT_TRUE(welcome_status(s).summary);

  s.shown.release_ready = false;
  EXPECT_EQ(welcome_status(s).line.id, TextId::LookingForVersion);
  EXPECT_EQ(welcome_status(s).line.tone, Tone::Dim);
  EXPECT_FALSE(welcome_status(s).summary);
  s.shown.probe_error = "cannot reach updates.example";
  EXPECT_EQ(welcome_status(s).line.id, TextId::ServerUnreachable);
  EXPECT_EQ(welcome_status(s).line.tone, Tone::Amber);
  EXPECT_FALSE(welcome_status(s).failure.has_value());
  // A release refused for its signature: said as that, not as an unreachable server.
  s.shown.probe_error_kind = update::FailureKind::BadSignature;
  EXPECT_EQ(welcome_status(s).failure, update::FailureKind::BadSignature);
  EXPECT_FALSE(welcome_status(s).summary);
  s.shown.no_release = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::NoWindowsRelease);
  s.folder_not_writable = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::FolderNotWritable);
  s.folder_busy = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::FolderBusyHere);
  s.game_running = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::CloseGameFirst);
  EXPECT_FALSE(welcome_status(s).summary);
}

TEST_F(WelcomeStatusTest, FreeSpaceBoundary) {
  const std::uint64_t need = s.shown.install_bytes + 64ull * 1024 * 1024;
  s.free_bytes = need;
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.free_bytes = need - 1;
  EXPECT_EQ(welcome_status(s).line.id, TextId::NotEnoughSpace);
  EXPECT_FALSE(welcome_status(s).summary);
  s.installed_here = true;
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.installed_here = false;
  s.free_bytes = 0;  // unknown
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.free_bytes = 1;
  s.shown.install_bytes = UINT64_MAX - 10;  // no wrap-around into "enough"
  EXPECT_EQ(welcome_status(s).line.id, TextId::NotEnoughSpace);
}

TEST_F(WelcomeStatusTest, SpaceForAStagedCopyOfEveryChangedFile) {
  using update::ManifestFile;
  const std::vector<ManifestFile> release = {{"Quorvex.exe", 100, "a1", 0, false},
                                             {"data.pck", 4'000'000'000, "b2", 0, false},
                                             {"new.txt", 7, "c3", 0, false}};
  struct Case {
    const char* name;
    std::map<std::string, std::string> installed;
    std::uint64_t need;
  } cases[] = {
      {"no record: everything", {}, 4'000'000'107},
      {"nothing changed", {{"Quorvex.exe", "a1"}, {"data.pck", "b2"}, {"new.txt", "c3"}}, 0},
      {"the big pack changed, a file is new", {{"Quorvex.exe", "a1"}, {"data.pck", "old"}, {"gone", "x"}},
       4'000'000'007},
      {"same content under another path counts", {{"Quorvex.exe", "a1"}, {"pack.old", "b2"}, {"new.txt", "c3"}},
       4'000'000'000},
  };
  for (const Case& c : cases) EXPECT_EQ(staging_space_needed(release, c.installed), c.need) << c.name;

  // Over an installation whose pack changes, a 4 GB pack needs 4 GB free
  // however small the download.
  s.shown.install_bytes = 4'000'000'107;
  s.shown.release_files = std::make_shared<const std::vector<ManifestFile>>(release);
  s.installed_here = true;
  s.installed_files = cases[2].installed;
  s.free_bytes = 4'000'000'007 + kSpaceMargin;
  EXPECT_EQ(welcome_space_needed(s), 4'000'000'007u);
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  s.free_bytes -= 1;
  EXPECT_EQ(welcome_status(s).line.id, TextId::NotEnoughSpace);
  s.installed_files = cases[1].installed;
  EXPECT_EQ(welcome_status(s).line.id, TextId::ReleaseSummary);
  // A fresh folder needs the whole release.
  s.installed_here = false;
  EXPECT_EQ(welcome_space_needed(s), 4'000'000'107u);
}

TEST(MaintainPage, StatusAndButtons) {
  SetupState s;
  s.shown.probing = true;
  EXPECT_FALSE(maintain_status(s).has_value());
  EXPECT_FALSE(maintain_buttons(s).repair_reinstall);
  EXPECT_TRUE(maintain_buttons(s).play);
  s.shown.probing = false;
  s.shown.probe_error = "x";
  s.shown.probe_error_kind = update::FailureKind::Network;
  EXPECT_EQ(maintain_status(s)->id, TextId::ServerUnreachable);
  EXPECT_FALSE(maintain_status(s)->failure.has_value());
  // A refused release is not an unreachable server.
  s.shown.probe_error_kind = update::FailureKind::BadSignature;
  EXPECT_EQ(maintain_status(s)->failure, update::FailureKind::BadSignature);
  s.shown.release_ready = true;
  EXPECT_FALSE(maintain_status(s).has_value());
  EXPECT_TRUE(maintain_buttons(s).repair_reinstall);
  s.folder_busy = true;
  EXPECT_EQ(maintain_status(s)->id, TextId::FolderBusyHere);
  EXPECT_FALSE(maintain_buttons(s).repair_reinstall);
  EXPECT_TRUE(maintain_buttons(s).play);
  s.folder_busy = false;
  s.game_running = true;
  EXPECT_EQ(maintain_status(s)->id, TextId::CloseGameFirst);
  EXPECT_FALSE(maintain_buttons(s).repair_reinstall);
  EXPECT_FALSE(maintain_buttons(s).play);
}

TEST(MaintainPage, OffersANewerReleaseAsItsFirstAction) {
  const struct {
    bool ready;
    std::string latest, installed, offered;
  } cases[] = {
      {true, "1.0.1", "1.0.0", "1.0.1"},
      {true, "1.0.10", "1.0.9", "1.0.10"},
      {true, "1.0.0", "1.0.0", ""},  // current: PLAY stays first
      {true, "0.9.0", "1.0.0", ""},  // never an older one
      {false, "1.0.1", "1.0.0", ""},  // the release is not known to be installable yet
      {true, "1.0.1", "", ""},        // no record that verifies: repair is the way
  };
  for (const auto& c : cases) {
    SetupState s;
    s.shown.release_ready = c.ready;
    s.shown.answer.latest_version = c.latest;
    s.installed_version = c.installed;
    EXPECT_EQ(offered_update(s), c.offered) << c.latest << " over " << c.installed;
  }
}

TEST(WelcomePage, OffersASecondCopyOnlyInAnotherFolderWithNothingInstalled) {
  SetupState s;
  s.install_dir = "/games/Quorvex 2";
  EXPECT_FALSE(offers_second_copy(s));  // not asked from a maintenance page
  s.other_copy_of = "/games/Quorvex";
  EXPECT_TRUE(offers_second_copy(s));
  s.installed_here = true;  // a copy is there already: the page says so instead
  EXPECT_FALSE(offers_second_copy(s));
  s.installed_here = false;
  s.install_dir = "/games/Quorvex/";  // the first copy's own folder, spelled otherwise
  EXPECT_FALSE(offers_second_copy(s));
  s.install_dir.clear();
  EXPECT_FALSE(offers_second_copy(s));
}

TEST(RemovedPage, SaysWhatStayedAfterAnUninstallThatCouldNotFinish) {
  WorkerStatus w;
  w.succeeded = true;
  RemovedView v = removed_view(w);
  EXPECT_TRUE(v.succeeded);
  EXPECT_EQ(v.title, TextId::RemovedTitle);
  EXPECT_EQ(v.line, TextId::ThanksForPlaying);
  EXPECT_FALSE(v.shows_error);
  EXPECT_FALSE(shows_failure(Page::Removed, w));

  // What uninstall() publishes when a file is held open.
  w.succeeded = false;
  w.error = "cannot remove C:\\Games\\Quorvex\\data\\locked.pck and 1 other item";
  v = removed_view(w);
  EXPECT_FALSE(v.succeeded);
  EXPECT_EQ(v.title, TextId::RemovalIncompleteTitle);
  EXPECT_EQ(v.line, TextId::RemovalIncompleteHint);
  EXPECT_TRUE(v.shows_error);
  EXPECT_TRUE(shows_failure(Page::Removed, w));
  EXPECT_TRUE(shows_failure(Page::Failed, w));
  EXPECT_FALSE(shows_failure(Page::Removing, w));

  // Without a message there is no empty detail line; the rest stays.
  w.error.clear();
  v = removed_view(w);
  EXPECT_FALSE(v.shows_error);
  EXPECT_EQ(v.title, TextId::RemovalIncompleteTitle);
  EXPECT_TRUE(v.offers_retry);

  // What stayed, as the worker names it: said in the page's language (the
  // path, then a count), not through the engine's English.
  w.error = "cannot remove C:\\Games\\Quorvex\\data\\locked.pck and 1 other item";
  w.error_kind = update::FailureKind::InUse;
  w.left_first = "C:\\Games\\Quorvex\\data\\locked.pck";
  w.left_count = 2;
  v = removed_view(w);
  EXPECT_TRUE(v.lists_left);
  EXPECT_FALSE(v.shows_error);
  EXPECT_FALSE(v.failure.has_value());
  EXPECT_EQ(v.line, TextId::RemovalIncompleteHint);

  // Stopped before any file was touched: the cause's own headline, not the
  // advice about open files.
  w.error = "another Quorvex Setup is working on this folder";
  w.error_kind = update::FailureKind::FolderBusy;
  w.left_first.clear();
  w.left_count = 0;
  v = removed_view(w);
  EXPECT_FALSE(v.lists_left);
  EXPECT_EQ(v.failure, update::FailureKind::FolderBusy);
  EXPECT_TRUE(v.shows_error);
  EXPECT_TRUE(v.offers_retry);
  // The worker says it touched nothing: the title says so too.
  w.removal_untouched = true;
  EXPECT_EQ(removed_view(w).title, TextId::RemovalNothingTitle);
}

// The uninstall page's UNINSTALL works only on an installed folder nobody
// else works on, with the game closed; the page says which stands in the way.
TEST(UninstallPage, SaysWhatKeepsUninstallFromWorking) {
  struct Case {
    bool installed, busy, running;
    std::optional<TextId> blocker;
  };
  const Case cases[] = {
      {true, false, false, std::nullopt},
      {false, false, false, TextId::NotInstalledHere},
      {false, true, true, TextId::NotInstalledHere},
      {true, true, false, TextId::FolderBusyUninstall},
      {true, true, true, TextId::FolderBusyUninstall},
      {true, false, true, TextId::CloseGameFirst},
  };
  for (const Case& c : cases) {
    SetupState s;
    s.folder_busy = c.busy;
    s.game_running = c.running;
    EXPECT_EQ(uninstall_blocker(s, c.installed), c.blocker) << c.installed << c.busy << c.running;
  }
  // The words for a busy folder name no folder control: this page has none.
  for (const Language l : {Language::English, Language::Spanish, Language::Portuguese}) {
    const std::wstring busy = table_of(l).text[static_cast<int>(TextId::FolderBusyUninstall)];
    const std::wstring elsewhere = table_of(l).text[static_cast<int>(TextId::FolderBusyHere)];
    EXPECT_NE(busy, elsewhere);
    EXPECT_FALSE(busy.empty());
  }
}

// The counters a removal of n files publishes, as the window shows them:
// the start (0 of 1, before the record is read), then 0..n of n.
std::vector<WorkerStatus> shown_removal(InstallPhase phase, std::uint64_t n) {
  std::vector<WorkerStatus> published;
  WorkerStatus p;
  p.busy = true;
  p.phase = phase;
  p.total_bytes = 1;
  published.push_back(p);
  p.total_bytes = n;
  for (std::uint64_t done = 0; done <= n; ++done) {
    p.done_bytes = done;
    published.push_back(p);
  }
  std::vector<WorkerStatus> shown;
  WorkerStatus previous;
  for (const WorkerStatus& next : published) shown.push_back(previous = next_shown_status(previous, next));
  return shown;
}

TEST(RemovalStep, CountsTheFilesForwardToAFullBar) {
  for (const std::uint64_t n : {1ull, 3'400ull}) {
    // A reinstall's removal on the progress page: its own words, file counts.
    double last = 0;
    for (const WorkerStatus& w : shown_removal(InstallPhase::Removing, n)) {
      EXPECT_TRUE(counts_files(w));
      EXPECT_FALSE(shows_speed(w));
      EXPECT_EQ(progress_status(w).id, TextId::PhaseRemoving);
      EXPECT_LE(w.done_bytes, w.total_bytes);
      EXPECT_GE(progress_fraction(w), last);
      last = progress_fraction(w);
    }
    const WorkerStatus end = shown_removal(InstallPhase::Removing, n).back();
    EXPECT_EQ(end.done_bytes, n);  // "3,400 of 3,400 files", not of 3,402
    EXPECT_EQ(end.total_bytes, n);
    EXPECT_EQ(progress_fraction(end), 1.0);
    // The uninstall's own page fills its bar to the end as well.
    EXPECT_EQ(removal_fraction(shown_removal(InstallPhase::Downloading, n).back()), 1.0);
  }
}

TEST(CloseControl, DisabledOnlyWhileRemovingAndAfterDownloading) {
  struct Case {
    Page page;
    InstallPhase phase;
    bool enabled;
  } cases[] = {
      {Page::Welcome, InstallPhase::Shortcuts, true},     {Page::Progress, InstallPhase::Downloading, true},
      {Page::Progress, InstallPhase::Placing, false},     {Page::Progress, InstallPhase::Shortcuts, false},
      {Page::Removing, InstallPhase::Downloading, false}, {Page::Failed, InstallPhase::Placing, true},
      // A reinstall's removal is not interrupted either; the download after it is.
      {Page::Progress, InstallPhase::Removing, false},    {Page::Removed, InstallPhase::Downloading, true},
      // The stop confirmation sits over a running download, and goes with it.
      {Page::ConfirmCancel, InstallPhase::Downloading, true}, {Page::ConfirmCancel, InstallPhase::Placing, false},
  };
  for (const Case& c : cases) {
    SetupState s;
    s.page = c.page;
    s.shown.phase = c.phase;
    EXPECT_EQ(close_enabled(s), c.enabled) << static_cast<int>(c.page) << "/" << static_cast<int>(c.phase);
  }
}

TEST(ProgressPage, FractionBarAndStatus) {
  WorkerStatus w;
  EXPECT_EQ(progress_fraction(w), 0.0);  // no total yet
  EXPECT_EQ(bar_width(progress_fraction(w)), kMinBarWidth);
  w.total_bytes = 1000;
  w.done_bytes = 999;
  EXPECT_EQ(percent_of(progress_fraction(w)), 99);
  w.phase = InstallPhase::Placing;
  w.done_bytes = 3;
  EXPECT_EQ(percent_of(progress_fraction(w)), 100);
  EXPECT_EQ(bar_width(progress_fraction(w)), kBarWidth);
  EXPECT_EQ(progress_status(w).id, TextId::PhasePlacing);
  w.phase = static_cast<InstallPhase>(7);
  EXPECT_EQ(progress_status(w).id, TextId::PhaseShortcuts);
  w.retry_seconds = 5;
  EXPECT_EQ(progress_status(w).id, TextId::ConnectionLostRetry);
  EXPECT_EQ(progress_status(w).tone, Tone::Amber);
  WorkerStatus removal;
  EXPECT_EQ(removal_fraction(removal), 0.0);
  removal.total_bytes = 4;
  removal.done_bytes = 6;  // never more than full
  EXPECT_EQ(removal_fraction(removal), 1.0);
}

TEST(ProgressPage, ReinstallRemovalIsItsOwnStepCountedInFiles) {
  WorkerStatus w;
  w.busy = true;
  w.phase = InstallPhase::Removing;
  w.done_bytes = 120;
  w.total_bytes = 3'400;
  EXPECT_EQ(progress_status(w).id, TextId::PhaseRemoving);
  EXPECT_EQ(progress_status(w).tone, Tone::Faint);
  EXPECT_TRUE(counts_files(w));
  EXPECT_FALSE(shows_speed(w));
  EXPECT_EQ(percent_of(progress_fraction(w)), 3);  // a share of the files, not a full bar
  // The download that follows starts from nothing: a new step may start lower.
  WorkerStatus next = w;
  next.phase = InstallPhase::Downloading;
  next.done_bytes = 0;
  next.total_bytes = 5'000;
  const WorkerStatus shown = next_shown_status(w, next);
  EXPECT_EQ(shown.done_bytes, 0u);
  EXPECT_FALSE(counts_files(shown));
  EXPECT_TRUE(shows_speed(shown));
}

TEST(ProgressPage, BarNeverGoesBackWithinAStep) {
  struct Case {
    InstallPhase previous_phase;
    std::uint64_t previous_done, previous_total;
    InstallPhase phase;
    std::uint64_t done, total;
    std::uint64_t shown_done, shown_total;
  } cases[] = {
      // 11 % -> 7 % after a retry restarted the count: the bar stays at 11 %.
      {InstallPhase::Downloading, 110, 1000, InstallPhase::Downloading, 70, 1000, 110, 1000},
      // A total that grew makes the fraction smaller: kept as well.
      {InstallPhase::Downloading, 500, 1000, InstallPhase::Downloading, 510, 2000, 500, 1000},
      // Forward is taken as it comes.
      {InstallPhase::Downloading, 110, 1000, InstallPhase::Downloading, 120, 1000, 120, 1000},
      {InstallPhase::Removing, 300, 400, InstallPhase::Removing, 200, 400, 300, 400},
      // A new step starts from its own beginning.
      {InstallPhase::Removing, 400, 402, InstallPhase::Downloading, 0, 1000, 0, 1000},
  };
  for (const Case& c : cases) {
    WorkerStatus previous, published;
    previous.busy = published.busy = true;
    previous.phase = c.previous_phase;
    previous.done_bytes = c.previous_done;
    previous.total_bytes = c.previous_total;
    published.phase = c.phase;
    published.done_bytes = c.done;
    published.total_bytes = c.total;
    const WorkerStatus shown = next_shown_status(previous, published);
    EXPECT_EQ(shown.done_bytes, c.shown_done) << c.done << "/" << c.total;
    EXPECT_EQ(shown.total_bytes, c.shown_total) << c.done << "/" << c.total;
  }
  // A new operation (not busy before) starts afresh.
  WorkerStatus ended, fresh;
  ended.done_bytes = 900;
  ended.total_bytes = 1000;
  fresh.busy = true;
  fresh.total_bytes = 1000;
  EXPECT_EQ(next_shown_status(ended, fresh).done_bytes, 0u);
}

TEST(ProgressPage, RetryWaitHidesSpeedAndRestartsItsWindow) {
  SpeedSamples samples;
  WorkerStatus before, w;
  before.busy = w.busy = true;
  w.total_bytes = 100'000'000;
  for (int i = 0; i <= 4; ++i) {
    w.done_bytes = 10'000'000ull * i;
    track_speed(samples, before, w, i * 1.0);
    before = w;
  }
  EXPECT_NEAR(speed_from_samples(samples), 10'000'000, 1);
  // Waiting: nothing measured, nothing shown.
  w.retry_seconds = 2;
  EXPECT_FALSE(shows_speed(w));
  track_speed(samples, before, w, 5.0);
  EXPECT_TRUE(samples.empty());
  before = w;
  // The first figures after the wait start a new window: the jump of the
  // already staged bytes is no speed.
  w.retry_seconds = 0;
  w.done_bytes = 60'000'000;
  track_speed(samples, before, w, 7.0);
  EXPECT_EQ(samples.size(), 1u);
  EXPECT_EQ(speed_from_samples(samples), 0.0);
  before = w;
  w.done_bytes = 62'000'000;
  track_speed(samples, before, w, 8.0);
  EXPECT_NEAR(speed_from_samples(samples), 2'000'000, 1);
  // Counters that went back start afresh too.
  before = w;
  w.done_bytes = 1'000;
  track_speed(samples, before, w, 9.0);
  EXPECT_EQ(samples.size(), 1u);
}

TEST(FailedPage, RetryBlockedSaysWhy) {
  SetupState s;
  EXPECT_FALSE(retry_blocked_reason(s).has_value());
  s.folder_not_writable = true;
  EXPECT_EQ(retry_blocked_reason(s), TextId::FolderNotWritable);
  EXPECT_TRUE(retry_enabled(s));  // the folder may be writable by now: RETRY tries again
  s.game_running = true;
  EXPECT_EQ(retry_blocked_reason(s), TextId::CloseGameFirst);
  EXPECT_FALSE(retry_enabled(s));  // drawn disabled, as INSTALL and REPAIR are, with the reason above it
  s.game_running = false;
  s.folder_not_writable = false;
  s.folder_busy = true;
  EXPECT_EQ(retry_blocked_reason(s), TextId::FolderBusyHere);
}

TEST(FailedPage, HeadlineNamesTheRealCause) {
  WorkerStatus w;
  EXPECT_EQ(failure_reason(w), TextId::FolderNotWritable);  // the only failure without a message
  w.error = "cannot reach h:443";
  EXPECT_EQ(failure_reason(w), TextId::DownloadFailed);
  w.error = "Quorvex is running: close it first";
  w.program_running = true;
  EXPECT_EQ(failure_reason(w), TextId::CloseGameFirst);
}

TEST(RunningProgram, OnlyTheGameIsCalledQuorvexOthersByName) {
  set_current_language(Language::English);
  SetupState s;
  s.game_running = true;
  const struct {
    const wchar_t* image;
    bool is_game;
    const wchar_t* line;
  } cases[] = {
      {L"C:\\Games\\Quorvex\\Quorvex.exe", true, L"Close Quorvex to continue."},
      {L"C:\\Games\\Quorvex\\tools\\crashpad_handler.exe", false,
       L"crashpad_handler.exe is running from the game's folder. Close it to continue."},
      {L"", false, L"Close Quorvex to continue."},  // screenshots: the game's own line
  };
  for (const auto& c : cases) {
    s.running_image = c.image;
    s.running_is_game = c.is_game;
    EXPECT_EQ(close_running_text(s), c.line);
  }
  set_current_language(Language::Spanish);
  s.running_image = L"C:\\Q\\helper.exe";
  s.running_is_game = false;
  EXPECT_EQ(close_running_text(s),
            L"helper.exe se est\u00E1 ejecutando desde la carpeta del juego. Ci\u00E9rralo para continuar.");
  set_current_language(Language::English);
}

// The failed page names the real cause: the kind the engine gave, the
// engine's message only as the detail, another folder only where it helps.
TEST(FailedPage, HeadlineFollowsTheFailureKind) {
  using update::FailureKind;
  struct Case {
    const char* name;
    FailureKind kind;
    const char* error;
    bool cancelled;
    TextId title;
    FailureKind shown;
    bool detail;
    bool other_folder;
  } cases[] = {
      {"network", FailureKind::Network, "connection reset", false, TextId::InstallStopped, FailureKind::Network, true,
       false},
      {"folder lock", FailureKind::FolderBusy, "another Quorvex Setup is working on this folder", false,
       TextId::InstallStopped, FailureKind::FolderBusy, true, true},
      {"full disk", FailureKind::DiskFull, "no room", false, TextId::InstallStopped, FailureKind::DiskFull, true, true},
      {"unwritable folder", FailureKind::Disk, "", false, TextId::InstallStopped, FailureKind::Disk, false, true},
      {"bad signature", FailureKind::BadSignature, "the manifest's signature is wrong", false, TextId::InstallStopped,
       FailureKind::BadSignature, true, false},
      {"damaged file", FailureKind::DamagedBlob, "bad blob", false, TextId::InstallStopped, FailureKind::DamagedBlob,
       true, false},
      {"revoked key", FailureKind::KeyRevoked, "the manifest is signed by the key k1, which the key list revokes", false,
       TextId::InstallStopped, FailureKind::KeyRevoked, true, false},
      {"old key list", FailureKind::OldKeyList, "the key list is older than one already seen (version 1, seen 2)",
       false, TextId::InstallStopped, FailureKind::OldKeyList, true, false},
      // A stop nobody asked for has no cause to name.
      {"stray stop", FailureKind::Stopped, "stopped", false, TextId::InstallStopped, FailureKind::None, true, false},
      // The player's own cancel, whatever the engine was doing then.
      {"cancelled", FailureKind::Network, "cancelled", true, TextId::InstallCancelled, FailureKind::Stopped, false,
       false},
  };
  for (const Case& c : cases) {
    WorkerStatus w;
    w.error_kind = c.kind;
    w.error = c.error;
    w.cancelled = c.cancelled;
    const FailedView v = failed_view(w);
    EXPECT_EQ(v.title, c.title) << c.name;
    EXPECT_EQ(v.kind, c.shown) << c.name;
    EXPECT_EQ(v.shows_detail, c.detail) << c.name;
    EXPECT_EQ(v.other_folder, c.other_folder) << c.name;
    EXPECT_EQ(v.not_writable, std::string(c.name) == "unwritable folder") << c.name;
  }
}

TEST(FailureTexts, EveryKindHasItsOwnHeadlineAndAdviceInEveryLanguage) {
  constexpr Language kLanguages[] = {Language::English, Language::Spanish, Language::Portuguese};
  for (const Language l : kLanguages) {
    std::set<std::wstring> headlines;
    for (const update::FailureKind kind : kAllFailureKinds) {
      const FailureText t = failure_text(kind, l);
      ASSERT_NE(t.headline, nullptr);
      ASSERT_NE(t.advice, nullptr);
      EXPECT_FALSE(std::wstring(t.headline).empty()) << update::to_string(kind);
      EXPECT_FALSE(std::wstring(t.advice).empty()) << update::to_string(kind);
      headlines.insert(t.headline);
      // Only the connection's own failure blames the connection.
      const std::wstring all = std::wstring(t.headline) + t.advice;
      const bool blames = all.find(L"connection") != std::wstring::npos ||
                          all.find(L"conexi\u00F3n") != std::wstring::npos ||
                          all.find(L"conex\u00E3o") != std::wstring::npos;
      EXPECT_EQ(blames, kind == update::FailureKind::Network) << update::to_string(kind);
      // Advice to use another folder comes with the control for it.
      const bool other_folder = all.find(L"another folder") != std::wstring::npos ||
                                all.find(L"otra carpeta") != std::wstring::npos ||
                                all.find(L"outra pasta") != std::wstring::npos;
      EXPECT_EQ(other_folder, failure_suggests_other_folder(kind)) << update::to_string(kind);
    }
    EXPECT_EQ(headlines.size(), std::size(kAllFailureKinds)) << "a headline is shared by two kinds";
    // Each language its own words, not the English ones.
    if (l != Language::English) {
      EXPECT_NE(std::wstring(failure_text(update::FailureKind::DiskFull, l).headline),
                failure_text(update::FailureKind::DiskFull, Language::English).headline);
    }
  }
}

TEST(PageTitles, OperationAndProgram) {
  EXPECT_EQ(progress_title(MaintenanceAction::None), TextId::InstallingTitle);
  EXPECT_EQ(progress_title(MaintenanceAction::Repair), TextId::RepairingTitle);
  EXPECT_EQ(progress_title(MaintenanceAction::Reinstall), TextId::ReinstallingTitle);
  EXPECT_EQ(window_title(false), TextId::WindowTitle);
  EXPECT_EQ(window_title(true), TextId::UninstallerWindowTitle);
}

// Every page's Enter and Escape: a destructive action is never the default,
// and Escape goes back where the page has a way back.
TEST(Keyboard, EnterAndEscapeOnEveryPage) {
  struct Case {
    Page page;
    int enter;
    int escape;
  } cases[] = {
      {Page::Welcome, Primary, Close},
      {Page::Maintain, Primary, Close},
      {Page::ConfirmClean, Secondary, Secondary},  // CANCEL, back to the maintenance page
      {Page::Progress, CommandNone, Close},         // the window's close asks first
      {Page::ConfirmCancel, Primary, Primary},      // KEEP INSTALLING
      {Page::Done, Primary, Close},
      {Page::Failed, Primary, Close},
      {Page::Uninstall, CommandNone, Close},  // UNINSTALL is never the default
      {Page::Removing, CommandNone, CommandNone},
      {Page::Removed, Primary, Close},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(key_command(c.page, Key::Enter, CommandNone), c.enter) << static_cast<int>(c.page);
    EXPECT_EQ(key_command(c.page, Key::Escape, CommandNone), c.escape) << static_cast<int>(c.page);
    // Escape does the same whatever has the focus; Space alone presses nothing.
    EXPECT_EQ(key_command(c.page, Key::Escape, Secondary), c.escape) << static_cast<int>(c.page);
    EXPECT_EQ(key_command(c.page, Key::Space, CommandNone), CommandNone) << static_cast<int>(c.page);
    EXPECT_EQ(key_command(c.page, Key::Enter, FocusField), c.enter) << static_cast<int>(c.page);
  }
}

TEST(Keyboard, SpaceTogglesACheckboxAndEnterPressesTheDefault) {
  for (const int box : {ToggleDesktop, ToggleStartMenu, ToggleLaunch, ToggleRemoveData, ToggleClean}) {
    EXPECT_TRUE(is_toggle(box));
    EXPECT_EQ(key_command(Page::Welcome, Key::Space, box), box);
    EXPECT_EQ(key_command(Page::Welcome, Key::Enter, box), Primary);
  }
  // On the uninstall page Enter on "remove my data" neither ticks it nor uninstalls.
  EXPECT_EQ(key_command(Page::Uninstall, Key::Enter, ToggleRemoveData), CommandNone);
  // A focused button or link takes both keys.
  for (const int control : {Secondary, Browse, Repair, OpenTerms, ToggleLanguages}) {
    EXPECT_FALSE(is_toggle(control));
    EXPECT_EQ(key_command(Page::Maintain, Key::Enter, control), control);
    EXPECT_EQ(key_command(Page::Maintain, Key::Space, control), control);
  }
}

TEST(Clicks, IgnoredJustAfterAPageChange) {
  const double guard = 0.5;
  EXPECT_TRUE(accepts_click(0.2, 0, guard));  // the first page shown takes any click
  EXPECT_FALSE(accepts_click(10.1, 10.0, guard));
  EXPECT_FALSE(accepts_click(10.49, 10.0, guard));
  EXPECT_TRUE(accepts_click(10.5, 10.0, guard));
  EXPECT_TRUE(accepts_click(20.0, 10.0, guard));
}

TEST(StopConfirmation, SaysWhatStoppingDoes) {
  EXPECT_EQ(stop_install_line(false, false), TextId::StopInstallKeepsDownload);
  EXPECT_EQ(stop_install_line(false, true), TextId::StopInstallKeepsDownload);
  EXPECT_EQ(stop_install_line(true, true), TextId::StopInstallDiscards);
  EXPECT_EQ(stop_install_line(true, false), TextId::StopInstallKeepsForNextRun);
  // The install goes on under the question: its end leaves it, and so does
  // its passing the point where it can still stop.
  WorkerStatus w;
  w.busy = true;
  EXPECT_FALSE(react_to_state(Page::ConfirmCancel, w, true).next_page.has_value());
  // A reinstall's removal ends before the stop takes: the question stays.
  w.phase = InstallPhase::Removing;
  EXPECT_TRUE(can_stop(w));
  EXPECT_FALSE(react_to_state(Page::ConfirmCancel, w, true).next_page.has_value());
  w.phase = InstallPhase::Placing;
  EXPECT_FALSE(can_stop(w));
  EXPECT_EQ(react_to_state(Page::ConfirmCancel, w, true).next_page, Page::Progress);
  EXPECT_FALSE(react_to_state(Page::ConfirmCancel, w, true).join);
  w.busy = false;
  w.succeeded = true;
  EXPECT_EQ(react_to_state(Page::ConfirmCancel, w, true).next_page, Page::Done);
  EXPECT_TRUE(react_to_state(Page::ConfirmCancel, w, true).join);
}

TEST(FolderWindowKey, OneKeyPerLockName) {
  const std::uint64_t a = folder_window_key("quorvex-setup-00112233445566778899aabbccddeeff");
  EXPECT_EQ(a, folder_window_key("quorvex-setup-00112233445566778899aabbccddeeff"));
  EXPECT_NE(a, folder_window_key("quorvex-setup-00112233445566778899aabbccddeefe"));
  EXPECT_NE(folder_window_key(""), 0u);
}

TEST(Keyboard, TabWalksEnabledControlsInDrawingOrder) {
  const std::vector<HitRegion> page = {
      {164, 280, 428, 38, FocusField, true}, {602, 280, 114, 38, Browse, true},
      {160, 334, 200, 26, ToggleDesktop, true}, {560, 470, 180, 48, Primary, false},  // disabled: skipped
      {600, 8, 100, 28, ToggleLanguages, true}, {788, 0, 46, 44, Minimize, true},
      {834, 0, 46, 44, Close, true},
  };
  EXPECT_EQ(next_focus(page, CommandNone, false, false), FocusField);
  EXPECT_EQ(next_focus(page, CommandNone, true, false), Close);
  EXPECT_EQ(next_focus(page, FocusField, false, false), Browse);
  EXPECT_EQ(next_focus(page, ToggleDesktop, false, false), ToggleLanguages);
  EXPECT_EQ(next_focus(page, Close, false, false), FocusField);  // wraps
  EXPECT_EQ(next_focus(page, FocusField, true, false), Close);
  EXPECT_EQ(next_focus(page, Primary, false, false), FocusField);  // gone: start again
  // With the menu open only its rows take the focus.
  std::vector<HitRegion> menu = page;
  for (int i = 0; i < 3; ++i) menu.push_back({616, 52 + 34.0f * i, 160, 34, LanguageEnglish + i, true});
  EXPECT_EQ(next_focus(menu, ToggleLanguages, false, true), LanguageEnglish);
  EXPECT_EQ(next_focus(menu, LanguageEnglish, false, true), LanguageSpanish);
  EXPECT_EQ(next_focus(menu, LanguageEnglish, true, true), LanguagePortuguese);
  EXPECT_EQ(next_focus(menu, LanguageSpanish, false, false), FocusField);
  EXPECT_EQ(next_focus({}, CommandNone, false, false), 0);
}

TEST(Layout, FaultsOfCutAndTouchingTexts) {
  auto text = [](RectF box, RectF extent, int container = -1) {
    LayoutItem i;
    i.box = box;
    i.extent = extent;
    i.container = container;
    i.text = "t";
    return i;
  };
  auto shape = [](RectF r) {
    LayoutItem i;
    i.kind = LayoutKind::Shape;
    i.box = i.extent = r;
    i.text = "s";
    return i;
  };
  const LayoutItem install = shape({560, 470, 180, 48});
  struct Case {
    const char* what;
    std::vector<LayoutItem> items;
    std::size_t faults;
  } cases[] = {
      {"two lines in a one-line box", {text({140, 362, 600, 34}, {150, 362, 580, 37.8f})}, 1},
      {"fits exactly", {text({140, 362, 600, 37.8f}, {150, 362, 580, 37.8f})}, 0},
      {"status line into INSTALL", {install, text({140, 456, 600, 20}, {180, 456, 520, 18.9f})}, 1},
      {"status line beside INSTALL, 2 apart", {install, text({140, 440, 600, 28}, {180, 440, 520, 28})}, 0},
      {"status line beside INSTALL, 1 apart", {install, text({140, 441, 600, 28}, {180, 441, 520, 28})}, 1},
      {"line boxes that meet", {text({0, 10, 100, 20}, {0, 10, 100, 20}), text({0, 30, 100, 20}, {0, 30, 100, 20})}, 0},
      {"line boxes that overlap",
       {text({0, 10, 100, 20}, {0, 10, 100, 20}), text({0, 29, 100, 20}, {0, 29, 100, 20})}, 1},
      {"label inside its button", {install, text({600, 482, 100, 25}, {600, 482, 100, 25}, 0)}, 0},
      {"label too wide for its button", {install, text({562, 482, 176, 25}, {562, 482, 176, 25}, 0)}, 1},
      {"text leaving the window", {text({800, 10, 100, 20}, {800, 10, 100, 20})}, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(layout_faults(c.items).size(), c.faults) << c.what;
  // The menu lies over the page: its texts are not compared with the page's.
  LayoutItem row = text({616, 52, 160, 34}, {634, 58, 60, 22});
  row.popup = true;
  EXPECT_TRUE(layout_faults({shape({600, 50, 200, 40}), row}).empty());
}

TEST(Layout, ReportLinesReadBack) {
  LayoutItem a;
  a.box = {140, 436.5f, 600, 41};
  a.extent = {170.25f, 436.5f, 540.5f, 41};
  a.text = "Se cort\xC3\xB3\tla conexi\xC3\xB3n";
  LayoutItem b;
  b.kind = LayoutKind::Shape;
  b.box = b.extent = {560, 470, 180, 48};
  b.popup = true;
  a.container = 1;
  const std::string report = layout_report_line("4-progress-retry-es@1.5x", a) + "\n" +
                             layout_report_line("4-progress-retry-es@1.5x", b) + "\n" +
                             layout_report_line("5-done", b) + "\n";
  std::vector<std::pair<std::string, std::vector<LayoutItem>>> pages;
  std::string error;
  ASSERT_TRUE(parse_layout_report(report, pages, error)) << error;
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[0].first, "4-progress-retry-es@1.5x");
  ASSERT_EQ(pages[0].second.size(), 2u);
  const LayoutItem& r = pages[0].second[0];
  EXPECT_EQ(r.kind, LayoutKind::Text);
  EXPECT_EQ(r.container, 1);
  EXPECT_FLOAT_EQ(r.extent.x, 170.25f);
  EXPECT_FLOAT_EQ(r.box.y, 436.5f);
  EXPECT_EQ(r.text, "Se cort\xC3\xB3 la conexi\xC3\xB3n");  // a tab would break the line
  EXPECT_TRUE(pages[0].second[1].popup);
  EXPECT_EQ(pages[1].first, "5-done");
  EXPECT_FALSE(parse_layout_report("x\t2\t0\t0\t1 2 3 4\t1 2 3 4\tz\n", pages, error));
  EXPECT_FALSE(parse_layout_report("x\t0\t0\t0\t1 2 3\t1 2 3 4\tz\n", pages, error));
  EXPECT_NE(error.find("line 1"), std::string::npos);
}

TEST(StateMessages, PageReactions) {
  WorkerStatus w;
  // Install finished.
  w.succeeded = true;
  auto r = react_to_state(Page::Progress, w, true);
  EXPECT_TRUE(r.join);
  EXPECT_EQ(r.next_page, Page::Done);
  w.succeeded = false;
  EXPECT_EQ(react_to_state(Page::Progress, w, true).next_page, Page::Failed);
  // Still running, or already joined: nothing.
  w.busy = true;
  EXPECT_FALSE(react_to_state(Page::Progress, w, true).join);
  w.busy = false;
  EXPECT_FALSE(react_to_state(Page::Progress, w, false).next_page.has_value());
  EXPECT_EQ(react_to_state(Page::Removing, w, true).next_page, Page::Removed);
  // The newer setup program was fetched: no page of this program's own
  // follows; its window closes and that program takes the job over.
  w.hand_over_to = "C:/Games/Quorvex/update/setup/x.exe";
  r = react_to_state(Page::Progress, w, true);
  EXPECT_TRUE(r.join);
  EXPECT_TRUE(r.hand_over);
  EXPECT_FALSE(r.next_page.has_value());
  EXPECT_FALSE(react_to_state(Page::Progress, w, false).hand_over);  // once
  w.hand_over_to.clear();

  // An uninstall that could not finish still ends on the removed page, which
  // then tells the failure.
  EXPECT_EQ(react_to_state(Page::Removing, w, true).next_page, Page::Removed);
  EXPECT_FALSE(removed_view(w).succeeded);

  // Probe outcomes on the welcome and maintenance pages.
  WorkerStatus p;
  p.probing = true;
  EXPECT_FALSE(react_to_state(Page::Welcome, p, true).join);
  p.probing = false;
  EXPECT_FALSE(react_to_state(Page::Welcome, p, true).join);  // failed without a message: left alone
  p.probe_error = "cannot reach host";
  r = react_to_state(Page::Maintain, p, true);
  EXPECT_TRUE(r.join);
  EXPECT_TRUE(r.retry_probe_later);
  EXPECT_FALSE(r.next_page.has_value());
  p.probe_error.clear();
  p.no_release = true;
  r = react_to_state(Page::Welcome, p, true);
  EXPECT_TRUE(r.join);
  EXPECT_FALSE(r.retry_probe_later);
  EXPECT_FALSE(react_to_state(Page::Done, p, true).join);
}

TEST(HitTesting, LastRegionWinsEvenWhenDisabled) {
  const std::vector<HitRegion> regions = {
      {100, 0, 100, 44, ToggleLanguages, true},
      {150, 10, 20, 20, Primary, false},
      {788, 0, 46, 44, Minimize, true},
  };
  EXPECT_EQ(region_at(regions, 160, 20), 1);
  EXPECT_EQ(enabled_command_at(regions, 160, 20), 0);
  EXPECT_EQ(enabled_command_at(regions, 120, 20), ToggleLanguages);
  EXPECT_EQ(enabled_command_at(regions, 200, 20), 0);  // right edge is outside
  EXPECT_EQ(region_at(regions, 500, 500), -1);
  // Dragging: title strip left of the window buttons, except on enabled controls.
  EXPECT_TRUE(is_caption_point(regions, 50, 20));
  EXPECT_TRUE(is_caption_point(regions, 160, 20));  // a disabled control drags
  EXPECT_FALSE(is_caption_point(regions, 120, 20));
  EXPECT_FALSE(is_caption_point(regions, 50, 44));
  EXPECT_FALSE(is_caption_point(regions, 800, 20));
}

TEST(Placement, WindowAndEditControlPerDpi) {
  const WindowPlacement w96 = window_placement(96, 0, 0, 1920, 1040);
  EXPECT_EQ(w96.width, 880);
  EXPECT_EQ(w96.height, 540);
  EXPECT_EQ(w96.x, 520);
  EXPECT_EQ(w96.y, 250);
  const WindowPlacement w144 = window_placement(144, -1920, 0, 1000, 700);
  EXPECT_EQ(w144.width, 1320);
  EXPECT_EQ(w144.height, 810);
  EXPECT_EQ(w144.x, -1920 + (1000 - 1320) / 2);  // rounds toward zero
  EXPECT_EQ(w144.y, (700 - 810) / 2);
  // The edit control is as tall as its font's line and centred in the field
  // (280..318 DIPs: 420..477 pixels at 1.5).
  const WindowPlacement e = edit_placement(1.5f, 36);
  EXPECT_EQ(e.x, 264);
  EXPECT_EQ(e.y, 420 + (57 - 36) / 2);
  EXPECT_EQ(e.width, 606);
  EXPECT_EQ(e.height, 36);
  const WindowPlacement e1 = edit_placement(1.0f, 24);
  EXPECT_EQ(e1.x, 176);
  EXPECT_EQ(e1.y, 287);
  EXPECT_EQ(e1.width, 404);
  EXPECT_EQ(e1.height, 24);
  // A line taller than the field is held to the field.
  const WindowPlacement tall = edit_placement(1.0f, 60);
  EXPECT_EQ(tall.y, 280);
  EXPECT_EQ(tall.height, 38);
  EXPECT_EQ(edit_font_height(1.0f), -15);
  EXPECT_EQ(edit_font_height(1.5f), -23);
}

TEST(FolderField, TrimAndBrowseChoice) {
  EXPECT_EQ(trim_folder_text(L"D:\\Games\\ \\\\  "), L"D:\\Games");
  EXPECT_EQ(trim_folder_text(L"C:\\"), L"C:");
  EXPECT_EQ(trim_folder_text(L"  "), L"");
  EXPECT_TRUE(browse_appends_game_folder(L"Games", false));
  EXPECT_FALSE(browse_appends_game_folder(L"QUORVEX", false));
  EXPECT_FALSE(browse_appends_game_folder(L"quorvex", false));
  EXPECT_FALSE(browse_appends_game_folder(L"MyGame", true));
  EXPECT_TRUE(browse_appends_game_folder(L"Quorvex2", false));
}

TEST(ClosingCleanUp, RemovesOnlyAnUpdateFolderOfTheEngine) {
  EXPECT_TRUE(holds_only_engine_files({}));
  EXPECT_TRUE(holds_only_engine_files({L"staged", L"index.toml", L"index.toml.part", L"rollback"}));
  EXPECT_TRUE(holds_only_engine_files({L"Installed.toml.part", L"STAGED"}));
  EXPECT_FALSE(holds_only_engine_files({L"staged", L"notes.txt"}));
  EXPECT_FALSE(holds_only_engine_files({L"Windows10.0-KB5034441-x64.msu"}));
  EXPECT_FALSE(holds_only_engine_files({L".part"}));
}

TEST(FontSlots, BoldOnlyFamilyNeverTakesTheRegularSlot) {
  const FontFamilyInfo regular{L"Saira SemiCondensed", true};
  const FontFamilyInfo medium{L"Saira SemiCondensed Medium", true};
  const FontFamilyInfo semibold{L"Saira SemiCondensed SemiBold", true};
  const FontFamilyInfo bold{L"Saira SemiCondensed SemiCond", false};
  // Both enumeration orders of the two families of the third kind.
  for (const auto& families : {std::vector<FontFamilyInfo>{regular, medium, semibold, bold},
                               std::vector<FontFamilyInfo>{bold, semibold, medium, regular},
                               std::vector<FontFamilyInfo>{medium, regular, bold, semibold}}) {
    const auto slot = assign_font_slots(families);
    ASSERT_GE(slot[0], 0);
    EXPECT_EQ(families[slot[0]].name, regular.name);
    EXPECT_EQ(families[slot[1]].name, medium.name);
    EXPECT_EQ(families[slot[2]].name, semibold.name);
    EXPECT_EQ(families[slot[3]].name, bold.name);
  }
  // Only a bold-only family: it serves slot 0 too rather than leaving it empty.
  auto only_bold = assign_font_slots({bold});
  EXPECT_EQ(only_bold[0], 0);
  EXPECT_EQ(only_bold[1], -1);
  // No bold face: slot 3 shares slot 0.
  auto no_bold = assign_font_slots({regular, medium});
  EXPECT_EQ(no_bold[3], no_bold[0]);
  EXPECT_EQ(assign_font_slots({})[0], -1);
}

TEST(ScreenshotPlan, DistinctFilesAndCumulativeSetup) {
  std::set<std::string> names;
  for (const auto& pass : screenshot_passes())
    for (const auto& row : screenshot_rows()) names.insert(screenshot_file_name(row, pass));
  EXPECT_EQ(names.size(), screenshot_rows().size() * 6);
  EXPECT_GE(screenshot_rows().size(), 11u);
  EXPECT_EQ(std::string(screenshot_rows()[10].stem), "11-confirm-clean");
  EXPECT_TRUE(names.count("4-progress-retry-pt@1.5x.png"));
  EXPECT_TRUE(names.count("1-welcome.png"));
  EXPECT_TRUE(names.count("11-confirm-clean-es.png"));
  EXPECT_EQ(screenshot_width(1.5f), 1320);
  EXPECT_EQ(screenshot_height(1.5f), 810);

  // Each pass's first picture is drawn from the same state as the first
  // pass's, whatever the later rows changed.
  SetupState s;
  set_screenshot_sample_data(s);
  bool first_seen = false;
  WorkerStatus first_status;
  bool first_flags[3] = {};
  for (int pass = 0; pass < 2; ++pass) {
    for (const auto& row : screenshot_rows()) {
      prepare_screenshot_row(s, row);
      if (std::string(row.stem) == "1-welcome") {
        const bool flags[3] = {s.installed_here, s.folder_not_writable, s.game_running};
        if (!first_seen) {
          first_status = s.shown;
          std::copy(flags, flags + 3, first_flags);
          first_seen = true;
        }
        EXPECT_TRUE(std::equal(flags, flags + 3, first_flags));
        EXPECT_TRUE(s.running_image.empty());  // a later row's running program is not carried over
        EXPECT_EQ(s.shown.release_ready, first_status.release_ready);
        EXPECT_EQ(s.shown.retry_seconds, first_status.retry_seconds);
        EXPECT_EQ(s.shown.phase, first_status.phase);
        EXPECT_EQ(s.shown.done_bytes, first_status.done_bytes);
        EXPECT_EQ(s.shown.total_bytes, first_status.total_bytes);
        EXPECT_TRUE(s.shown.release_ready);
        EXPECT_EQ(s.shown.retry_seconds, 0);
      }
      if (std::string(row.stem) == "8-removed") {
        EXPECT_TRUE(removed_view(s.shown).succeeded);
      }
      if (std::string(row.stem) == "23-removed-incomplete") {
        EXPECT_FALSE(removed_view(s.shown).succeeded);
        EXPECT_TRUE(removed_view(s.shown).lists_left);
      }
      if (std::string(row.stem) == "20-progress-removing") {
        EXPECT_EQ(s.shown.phase, InstallPhase::Removing);
      }
      if (std::string(row.stem) == "13-welcome-not-writable") {
        EXPECT_TRUE(s.folder_not_writable);
        EXPECT_FALSE(s.game_running);
      }
      if (std::string(row.stem) == "2-welcome-probing") {
        EXPECT_FALSE(s.shown.release_ready);
      }
      if (std::string(row.stem) == "4-progress-retry") {
        EXPECT_EQ(s.shown.retry_seconds, 5);
      }
      if (std::string(row.stem) == "6-failed") {
        EXPECT_FALSE(s.shown.error.empty());
      }
      if (std::string(row.stem) == "7-uninstall") {
        EXPECT_TRUE(s.shown.error.empty());
        EXPECT_FALSE(s.installed_files.empty());  // the page counts the sample record
      }
      if (std::string(row.stem) == "52-uninstall-not-installed") {
        EXPECT_TRUE(s.uninstall_mode);
        EXPECT_TRUE(s.installed_files.empty());
      }
      if (std::string(row.stem) == "53-uninstall-folder-busy") {
        EXPECT_EQ(uninstall_blocker(s, !s.installed_files.empty()), TextId::FolderBusyUninstall);
      }
      if (std::string(row.stem) == "54-maintain-folder-busy") {
        EXPECT_TRUE(s.folder_busy);
        EXPECT_FALSE(s.uninstall_mode);
      }
      if (std::string(row.stem) == "55-removed-nothing") {
        EXPECT_EQ(removed_view(s.shown).title, TextId::RemovalNothingTitle);
        EXPECT_EQ(removed_view(s.shown).failure, update::FailureKind::FolderBusy);
      }
      if (std::string(row.stem) == "9-languages") {
        EXPECT_TRUE(s.language_menu_open);
      }
      if (std::string(row.stem) == "10-maintain") {
        EXPECT_FALSE(s.language_menu_open);
      }
      EXPECT_EQ(s.page, row.page);
    }
  }
}

}  // namespace
}  // namespace qx::setup
